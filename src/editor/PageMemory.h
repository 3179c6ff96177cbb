#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace taviro::PageMemory {

// The largest page the editor opens, whatever the memory. Qt's text document
// counts positions in int; a page of at most this many bytes has at most as
// many characters and line breaks together, half of that range, so no count
// Qt keeps about the page can overflow.
inline constexpr qint64 kMaxPageBytes = qint64(1) << 30;

// The longest line the editor opens, whatever the memory. A line on screen is
// laid out whole, and Qt sizes a line's glyph arrays in int (about 25 bytes a
// glyph): from some 80 million characters on, that overflows. A line of this
// length stays far below, and takes some seconds to lay out.
inline constexpr qint64 kMaxLineBytes = qint64(16) << 20;

// The memory the editor needs to hold a page of `bytes` bytes with
// `lineBreaks` line breaks, the longest line `longestLine` bytes, while a
// piece of `pieceBytes` bytes is being read and decoded. Measured on this
// editor's document: each character takes about 2 to 3 bytes (its UTF-16 unit
// and the growth of Qt's text buffer), each line about 420 to 480 bytes (a
// block of Qt's document and its layout object), in either encoding; a line
// on screen about 40 bytes more per character (its laid-out glyphs), which
// matters for one very long line. A page's characters are never more than its
// bytes.
qint64 estimate(qint64 bytes, qint64 lineBreaks, qint64 longestLine, qint64 pieceBytes);

// The memory this process can still take: the least of what the system has
// available (MemAvailable), what the address-space and data limits leave, and
// what the control group's limit leaves.
qint64 available();

// Puts `bytes` in place of the available memory (std::nullopt: the system's
// figure again), so that tests can try any machine.
void setAvailable(std::optional<qint64> bytes);

// The limits applied while a page is read: refused at once when its size
// alone does not fit, and again while it is read, since a file may grow, or
// report no size at all and still deliver bytes (/proc files), and its line
// breaks count too. Raises the refusal as a failure with a clear message.
class Budget {
public:
    // `available` is taken once, when the page is opened: the page must fit
    // beside the document the editor holds now.
    Budget(QString path, qint64 available) : m_path(std::move(path)), m_available(available) {}

    // The file's size as the system tells it, before anything is read.
    void checkSize(qint64 bytes) const;
    // Bytes just read, with `pieceBytes` the size of the piece they join.
    void take(QByteArrayView bytes, qint64 pieceBytes);
    // The page is read again from its start.
    void restart();

private:
    void check(qint64 pieceBytes) const;

    QString m_path;
    qint64 m_available;
    qint64 m_bytes = 0;
    qint64 m_lineBreaks = 0;
    qint64 m_lineLength = 0;
    qint64 m_longestLine = 0;
    bool m_crPending = false;
};

} // namespace taviro::PageMemory
