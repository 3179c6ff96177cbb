#pragma once

#include "TextSearch.h"

#include <memory>
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class TFindDialog;
}

namespace taviro {

// The one dialog of Find and Replace. It stays open beside the page while the
// user works on: it only gathers what to look for and reports, in its own
// message line, what came of it; the main window does the searching.
class TFindDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Find, Replace };

    explicit TFindDialog(QWidget* parent = nullptr);
    ~TFindDialog() override;

    // Shows the dialog titled "Find" (without the replace controls) or
    // "Replace", brought to the front with the find field chosen. A non-empty
    // `seed` (the text selected in the page) becomes the text to find.
    void showFor(Mode mode, const QString& seed = QString());
    Mode mode() const { return m_mode; }

    QString findText() const;
    QString replaceText() const;
    SearchOptions options() const;

    // The dialog's message line: "not found", a count, or why nothing was done.
    void say(const QString& message);
    QString message() const;
    // What is wrong with the text to find, the field's caret put where it is.
    void sayPatternError(const QString& message, qsizetype offset);

    // Moves the open dialog off `area` (screen coordinates: the match just
    // selected), below it where the screen has room, else above it; left where
    // it is when it covers nothing or the screen has no room either side.
    void stayClearOf(const QRect& area);

    // Controls, named as the tests find them.
    QLineEdit* FindText = nullptr;
    QLineEdit* ReplaceText = nullptr;
    QCheckBox* MatchCase = nullptr;
    QCheckBox* WholeWord = nullptr;
    QCheckBox* RegularExpression = nullptr;
    QPushButton* FindNextButton = nullptr;
    QPushButton* FindPreviousButton = nullptr;
    QPushButton* ReplaceButton = nullptr;
    QPushButton* ReplaceAllButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QLabel* Message = nullptr;

signals:
    void findNextClicked();
    void findPreviousClicked();
    void replaceClicked();
    void replaceAllClicked();

private:
    void fieldsChanged();

    std::unique_ptr<Ui::TFindDialog> ui;
    Mode m_mode = Mode::Find;
};

} // namespace taviro
