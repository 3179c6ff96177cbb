#pragma once

#include "DocumentFile.h"

#include <functional>
#include <memory>
#include <optional>
#include <QDateTime>
#include <QObject>
#include <QString>

class QTimer;

namespace taviro {

class TRichEdit;

// Keeps a copy of the text of a page that is not saved, so that a crash or a
// power loss does not take the user's work with it. A few seconds after the
// text changes, the text is taken from the editor in slices small enough that
// typing never stutters, even on a page of many megabytes, and written to
// $XDG_STATE_HOME/taviro/recovery/ by a worker thread, atomically. The copy holds
// the page's path, its encoding and its text, nothing else. It goes when the
// page is saved or given up, and when the program ends normally.
class RecoveryKeeper : public QObject {
    Q_OBJECT
public:
    // What the copy must say about the document besides its text.
    struct Page {
        QString path; // absolute; empty for an untitled page
        DocumentFile::DocumentFormat format;
    };
    using PageOf = std::function<Page()>;

    RecoveryKeeper(TRichEdit* edit, PageOf page, QObject* parent = nullptr);
    ~RecoveryKeeper() override;

    // How long after a change the copy is taken; tests and the bench shorten it.
    static int delayMs;

    // The text was saved or given up, or the document is now another page: the
    // copy goes.
    void discard();
    // Takes a copy now, whatever the delay.
    void copyNow();
    // Waits until every copy asked for is on disk (or removed); for tests and
    // for ending the program.
    void waitUntilWritten();

    // The file the current copy is written to, once there is one.
    QString copyFile() const;

    // A copy left by a program that ended without saving its text.
    struct Found {
        QString file;
        QString page; // empty: an untitled page
        DocumentFile::DocumentFormat format;
        QDateTime written;
    };
    // The newest copy of the page at `path` (or, with an empty path, of an
    // untitled page) that no running program is keeping.
    static std::optional<Found> find(const QString& path);
    // The copy's text, as the editor holds it; nothing when it cannot be read.
    static std::optional<QString> textOf(const Found& found);
    static void remove(const Found& found);
    // Once the next copy of this program is on disk, `found` goes: the user's
    // text is in one copy or the other at every moment.
    void replaces(const Found& found);

signals:
    // A copy was written (for tests and the bench).
    void written();

private:
    void changed();
    void startCopy();
    void copySlice();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace taviro
