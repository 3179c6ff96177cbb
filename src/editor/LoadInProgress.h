#pragma once

#include "PageLoad.h"

#include <functional>
#include <QPointer>
#include <QString>

class QPushButton;

namespace taviro {

class TMainForm;

// The main window while a large page loads: the status line shows how far the
// load is ("Opening page.htm: 40%") beside a Cancel button, and the editor
// takes no edit, not even through accessibility, since its text is about to be
// replaced. It all begins with the first progress the load reports (a small
// page never does) and goes whichever way the load ends: the page in, a
// failure, a cancel or the application quitting.
class LoadInProgress {
public:
    // With `dialog`, a command's dialog on top of the window while the page
    // loads, that dialog stands in for the Cancel button, which could not be
    // reached behind it: it keeps taking input, and the status line shows only
    // the progress.
    LoadInProgress(TMainForm& form, const QString& fileName, std::function<void()> cancel,
                   QWidget* dialog = nullptr);
    ~LoadInProgress();
    LoadInProgress(const LoadInProgress&) = delete;
    LoadInProgress& operator=(const LoadInProgress&) = delete;

    // What the load reports to, for PageLoad::into().
    PageLoad::Feedback feedback();

private:
    void show(int percent);

    TMainForm& m_form;
    QString m_fileName;
    QPointer<QPushButton> m_cancel;
    QPointer<QWidget> m_dialog;
    bool m_started = false;
    bool m_wasReadOnly = false;
};

} // namespace taviro
