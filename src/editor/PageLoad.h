#pragma once

#include "DocumentFile.h"
#include "RichEdit.h"

#include <functional>
#include <optional>
#include <QString>

class QWidget;

namespace taviro {

// What the user sees of a large page's load.
struct PageLoadFeedback {
    // Receives the share done, in percent.
    std::function<void(int)> progress;
    // A control that stays usable while input is held: the one that cancels
    // the load. Esc cancels it too.
    QWidget* cancelControl = nullptr;
};

// Opening a page: the file is read, decoded and laid into a text document away
// from the screen, then the editor takes the finished document at once.
//
// A large page is read and laid on a worker thread while the calling command
// waits with the event loop turning: the window repaints and shows the progress,
// and input to it is held until the page is in (a close request is carried out
// afterwards). A small page is done on the spot; the result is the same
// document either way.
class PageLoad {
public:
    // Pages of at least this many bytes are loaded on a worker thread.
    static qint64 backgroundThreshold;

    // Opens `path` for reading; raises "Cannot open file <path>" when it cannot
    // or when it is not a regular file (a directory, a device, a FIFO, a
    // socket), without waiting on it, and refuses with a clear message a page
    // larger than the memory available allows (PageMemory). Nothing is changed
    // yet. The page is read in `encoding`, or in
    // the one its bytes tell when none is given.
    explicit PageLoad(const QString& path,
                      std::optional<DocumentFile::TextEncoding> encoding = std::nullopt);
    ~PageLoad();

    // Whether into() lays the page on a worker thread, given a window: a page
    // of at least backgroundThreshold bytes.
    bool isLarge() const;

    using Feedback = PageLoadFeedback;

    // Reads, decodes and lays the page for `edit`, then shows it there. `window`
    // is the shown window whose close request waits for a large page; without
    // one (at start-up) every page is done on the spot. Raises the silent abort,
    // leaving the editor as it was, when the load is cancelled or the
    // application quits meanwhile; raises a failure with a clear message when
    // the page grows past what the memory allows while it is read.
    // Returns how the page was read: its encoding and byte-order mark.
    DocumentFile::DocumentFormat into(TRichEdit* edit, QWidget* window = nullptr,
                                      const Feedback& feedback = {});

    // Ends a large page's load that is running: into() then leaves the editor
    // as it was.
    void cancel();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace taviro
