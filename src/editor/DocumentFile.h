#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace taviro::DocumentFile {

// The encodings a page is kept in: single bytes of Windows-1252, where every
// byte value round-trips; UTF-8; and UTF-16 in either byte order, as Windows
// programs write it (always with a byte-order mark).
enum class TextEncoding { Windows1252, Utf8, Utf16LE, Utf16BE };

inline bool isUtf16(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
}

// How a document's text becomes bytes again: its encoding, and whether the file
// starts with a byte-order mark. UTF-8 keeps a mark when the page had one and
// never adds one; UTF-16 always has one, since without it no program could
// tell the page from binary data.
struct DocumentFormat {
    TextEncoding encoding = TextEncoding::Windows1252;
    bool byteOrderMark = false;
    bool operator==(const DocumentFormat&) const = default;
};

// The format of a page saved in `encoding` for the first time.
inline DocumentFormat formatFor(TextEncoding encoding) {
    return {encoding, isUtf16(encoding)};
}

struct DecodedText {
    QString text;
    DocumentFormat format;
    // False when the bytes are no text in that format: a NUL byte anywhere but
    // in UTF-16, or bytes that are not UTF-16 where UTF-16 was asked for.
    bool readable = true;
};

// The name the user sees for an encoding: "UTF-8", "Windows-1252", "UTF-16LE",
// "UTF-16BE".
QString encodingName(TextEncoding encoding);

// File bytes to editor text, the encoding chosen from the bytes: a UTF-16
// byte-order mark (not a UTF-32 one) before valid UTF-16 is UTF-16; valid UTF-8
// with a multi-byte sequence or a byte-order mark is UTF-8; plain ASCII is UTF-8
// unless a <meta> in its first 1,024 bytes declares another character set;
// everything else is Windows-1252, byte for byte. CR LF, a lone CR and a lone
// LF each become one "\n". Bytes with a NUL that are not UTF-16 are no text (not
// `readable`). A pure function: safe from any thread.
DecodedText decode(const QByteArray& bytes);

// The same, in the encoding the user chose. In UTF-8 and UTF-16 a leading
// byte-order mark is taken as such; in UTF-8 each byte that is not part of a
// UTF-8 sequence is kept as its escape (a lone surrogate, U+DC80 + byte - 0x80)
// and saved back as that byte.
DecodedText decodeAs(const QByteArray& bytes, TextEncoding encoding);

// Reading a page a piece at a time, so that its bytes and its whole text are
// never in memory beside the editor's document. A piece ends just after a line
// feed of its encoding (or at the end of the page), so it never splits a line
// break, a UTF-8 sequence or a UTF-16 code unit or pair, and pieces decode
// exactly as the whole page would.

// The length of the longest start of `bytes` that ends just after a line feed
// of `encoding` (for UTF-16 a whole code unit at an even offset); 0 when there
// is none.
qsizetype wholeLines(QByteArrayView bytes, TextEncoding encoding);

// The format decode() would choose, from the page's pieces handed in order. The
// pieces may end anywhere in UTF-16, just after a LF byte otherwise.
class FormatDetector {
public:
    void add(QByteArrayView piece);
    DocumentFormat format() const;
    // Whether the page is text: no NUL byte, or UTF-16.
    bool readable() const;

private:
    bool m_first = true;
    bool m_mark = false;
    bool m_valid = true;
    bool m_multiByte = false;
    bool m_nul = false;
    QByteArray m_head;
    QString m_scratch;
    // UTF-16 with a mark, checked as the pieces come.
    std::optional<TextEncoding> m_utf16;
    bool m_utf16Valid = true;
    int m_oddByte = -1;
    bool m_highPending = false;
    void checkUtf16(QByteArrayView piece);
};

// The same for a whole page at hand.
DocumentFormat detectFormat(const QByteArray& bytes);
// The format decodeAs() gives a page that starts with `start`.
DocumentFormat formatAs(QByteArrayView start, TextEncoding encoding);
// One piece's text in `format`; `first` for the page's first piece, whose
// byte-order mark the format may record. std::nullopt when the piece is no text
// in that format (see DecodedText::readable).
std::optional<QString> decodePiece(QByteArrayView piece, bool first, DocumentFormat format);
// The next piece of a whole page at hand, from byte `from` on, which moves past
// it; an empty text at the end.
std::optional<QString> decodePiece(const QByteArray& bytes, qsizetype& from, DocumentFormat format);

// decode(bytes).text.
QString fromBytes(const QByteArray& bytes);

// The character set a page's <meta> declares in `head` (its first 1,024 bytes are
// looked at), lower-cased, or empty when there is none.
QByteArray declaredCharset(QByteArrayView head);

// --- what an encoding holds ---------------------------------------------------
//
// A character beyond the basic plane counts as one. Windows-1252 holds its code
// page; UTF-8 every character, and the escapes of bytes that were not UTF-8;
// UTF-16 every character. Only UTF-16 holds NUL: in the others it would make
// the file no text.

// Text brought in by the user (typing, input methods, paste, drop) with every
// character `encoding` cannot hold replaced by "?", and every unpaired
// surrogate too: byte escapes come from a page's own bytes only. The text
// itself, shared, when nothing needs replacing.
QString sanitize(const QString& text, TextEncoding encoding);

// The length of the character at `i` of page text (2 for a pair of surrogates)
// when `encoding` cannot hold it; 0 when it can.
qsizetype lackedAt(QStringView text, qsizetype i, TextEncoding encoding);

// The characters of page text, handed in pieces, that `encoding` cannot hold:
// how many there are, and which (each once, in the order they first appear).
class LackedCharacters {
public:
    explicit LackedCharacters(TextEncoding encoding) : m_encoding(encoding) {}
    void add(QStringView piece);
    qsizetype count() const { return m_count; }
    // A code point, or for a byte escape or an unpaired surrogate its code unit.
    const QList<char32_t>& characters() const { return m_characters; }

private:
    TextEncoding m_encoding;
    qsizetype m_count = 0;
    QList<char32_t> m_characters;
    QSet<char32_t> m_seen;
};

// New documents: UTF-8 when the locale's character set is UTF-8, else Windows-1252.
TextEncoding encodingForCodeset(QByteArrayView codeset);
// The locale's character set (nl_langinfo(CODESET)), or the one set in its place.
QByteArray localeCodeset();
// Puts `codeset` in place of the locale's (std::nullopt: the locale's again), so
// that both kinds of locale can be tried in one run.
void setLocaleCodeset(std::optional<QByteArray> codeset);
DocumentFormat newDocumentFormat();

// Replaces the file at `path` with `text` as a whole: the old file stays exactly
// as it was unless the new one was written completely. Raises "Cannot create
// file <path>" when the file cannot be created or replaced (read-only included)
// and "Failed to Save Stream" when writing fails. The file holds the text in
// `format`, CR LF between lines and nothing added; characters the encoding lacks
// become "?". A file with other hard links, or another owner or group, keeps them
// (see SafeWrite.h).
void save(const QString& path, QStringView text, DocumentFormat format = {});

// The bytes a save writes for `text` in `format`.
QByteArray encode(QStringView text, DocumentFormat format);

// Hands out the next piece of a text, "\n" between lines; an empty piece ends it.
using TextPieces = std::function<QString()>;
// Makes a fresh TextPieces that starts at the beginning of the text: a save may
// go over the text more than once (to learn its size before it touches a file).
using TextSource = std::function<TextPieces()>;
// The same save for a text handed out a piece at a time, so that a large page's
// text need not be in memory whole beside the editor's document. A piece must
// not end between the two halves of a character beyond the basic plane.
void save(const QString& path, const TextSource& source, DocumentFormat format = {});

// Takes the next slice of encoded bytes; false when it could not be taken.
using BytesOut = std::function<bool(const char* data, qsizetype size)>;
// Hands the bytes a save of `source` in `format` would write to `out`, in
// slices; returns false as soon as `out` does.
bool encodeText(const TextSource& source, DocumentFormat format, const BytesOut& out);

} // namespace taviro::DocumentFile
