#pragma once

#include <memory>
#include <optional>
#include <QString>

namespace taviro {

// The safety net of a save that has to write a page in place (a page with other
// hard links, say): before the first byte of the page is overwritten, an intact
// copy of its old bytes is made and the save is recorded in the user's state
// folder. Should the program die during the write, the next program to open the
// page finds the record and can offer the copy back.
class SaveJournal {
public:
    // Starts an in-place save of the file at `target` (canonical), open as `fd`
    // with `oldSize` bytes, to be replaced by `newSize` bytes whose fingerprint is
    // `newHash` (posix::ContentHash). Copies the old bytes to the state folder
    // (or, when that has no room, beside the page) and records the save. Returns
    // null when no intact copy or no record could be made: the page must then be
    // left untouched.
    static std::unique_ptr<SaveJournal> begin(const QString& target, int fd, qint64 oldSize,
                                              qint64 newSize, quint64 newHash);
    ~SaveJournal();
    SaveJournal(const SaveJournal&) = delete;
    SaveJournal& operator=(const SaveJournal&) = delete;

    // The intact copy, open for reading.
    int copyFd() const;
    // The page is whole again (new or old): the record and the copy go.
    void finish();

    // A save of a page that was cut short and left the page neither old nor new.
    struct Interrupted {
        QString target; // the page
        QString copy;   // the intact copy of its bytes from before that save
        qint64 oldSize = 0;
    };
    // The cut-short save of the page at `path`, if there is one. A record whose
    // page turns out old or new after all, or whose save is still running in
    // another program, is not one: the former is removed without a word.
    static std::optional<Interrupted> interruptedSaveOf(const QString& path);
    // Puts the copy back in place of the page's bytes, then forgets the save.
    // Raises "Cannot create file <page>" or "Failed to Save Stream" when it cannot;
    // the copy is then kept.
    static void restore(const Interrupted& save);
    // Forgets the save and removes the copy; the page stays as it is.
    static void discard(const Interrupted& save);

private:
    SaveJournal() = default;
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace taviro
