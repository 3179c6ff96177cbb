#include "DocumentFile.h"

#include "AnsiCodec.h"
#include "Exceptions.h"
#include "SafeWrite.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <langinfo.h>

namespace taviro::DocumentFile {

namespace {

// Byte to character for the whole code page, built once from the codec. Files are
// large and mostly ASCII: a table read per byte is about twice as fast as asking
// the codec (another translation unit) for every byte.
const std::array<char16_t, 256>& decodeTable() {
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[size_t(b)] = AnsiCodec::toUnicode(static_cast<unsigned char>(b)).unicode();
        return t;
    }();
    return table;
}

// A byte of a page read as UTF-8 that is not UTF-8 stands in the text as a lone
// low surrogate: byte 0x80 + k as U+DC80 + k. Valid text never holds a lone
// surrogate, and the user cannot type or paste one, so a save can write each
// back as the byte it stands for.
constexpr char16_t kEscapeBase = 0xDC00;

inline char16_t byteEscape(unsigned char byte) {
    return char16_t(kEscapeBase + byte);
}

inline bool isByteEscape(char16_t u) {
    return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF;
}

// Encodes `text` into `out`, which has room for three bytes per character, and
// returns the end of what was written. What the encoding cannot hold becomes
// "?"; so does NUL, which would make the file no text.
char* encodeInto(QStringView text, char* out, TextEncoding encoding) {
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    for (; p < end; ++p) {
        const char16_t u = *p;
        // Nearly every character of a page: no call, no table. (One compare
        // takes 1..0x7F: 0 wraps round to the top.)
        if (char16_t(u - 1) < 0x7F && u != u'\n') {
            *out++ = static_cast<char>(u);
        } else if (u == u'\n') {
            *out++ = '\r';
            *out++ = '\n';
        } else if (u == 0) {
            *out++ = '?';
        } else if (encoding == TextEncoding::Windows1252) {
            const int b = AnsiCodec::fromUnicode(QChar(u));
            *out++ = static_cast<char>(b >= 0 ? b : '?');
            // A character beyond the basic plane is one "?".
            if (QChar::isHighSurrogate(u) && p + 1 < end && QChar::isLowSurrogate(p[1]))
                ++p;
        } else if (u < 0x800) {
            *out++ = static_cast<char>(0xC0 | (u >> 6));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
            const char32_t c = QChar::surrogateToUcs4(u, p[1]);
            ++p;
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (isByteEscape(u)) {
            *out++ = static_cast<char>(u - kEscapeBase);
        } else if (QChar::isSurrogate(u)) {
            // Half a character has no UTF-8 form.
            *out++ = '?';
        } else {
            *out++ = static_cast<char>(0xE0 | (u >> 12));
            *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr qsizetype kByteOrderMarkSize = 3;

bool startsWithByteOrderMark(const QByteArray& bytes) {
    return bytes.startsWith(QByteArrayView(kByteOrderMark, kByteOrderMarkSize));
}

// Windows-1252 bytes to text, with the line breaks made "\n"; returns the end.
char16_t* decodeWindows1252(const unsigned char* p, const unsigned char* const end, char16_t* out) {
    const std::array<char16_t, 256>& table = decodeTable();
    while (p < end) {
        const unsigned char c = *p++;
        if (c == '\r') {
            if (p < end && *p == '\n')
                ++p;
            *out++ = u'\n';
        } else {
            *out++ = table[c];
        }
    }
    return out;
}

// A continuation byte, 10xxxxxx.
inline bool isTrail(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// UTF-8 bytes to text, with the line breaks made "\n". Returns the end, or
// nullptr at the first sequence that is not UTF-8 (overlong forms, surrogates
// and code points beyond U+10FFFF included); with `lenient`, each byte of such
// a sequence becomes its escape instead. `multiByte` tells whether any non-ASCII was seen.
// UTF-16 never needs more code units than UTF-8 has bytes.
char16_t* decodeUtf8(const unsigned char* p, const unsigned char* const end, char16_t* out,
                     bool lenient, bool& multiByte) {
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            if (c == '\r') {
                if (p < end && *p == '\n')
                    ++p;
                *out++ = u'\n';
            } else {
                *out++ = c;
            }
            continue;
        }
        multiByte = true;
        const qsizetype left = end - p;
        if (c >= 0xC2 && c <= 0xDF && left >= 2 && isTrail(p[1])) {
            *out++ = char16_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        if (c >= 0xE0 && c <= 0xEF && left >= 3) {
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
            if (p[1] >= lo && p[1] <= hi && isTrail(p[2])) {
                *out++ = char16_t(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
                p += 3;
                continue;
            }
        }
        if (c >= 0xF0 && c <= 0xF4 && left >= 4) {
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
            if (p[1] >= lo && p[1] <= hi && isTrail(p[2]) && isTrail(p[3])) {
                const char32_t cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                                    (char32_t(p[2] & 0x3F) << 6) | char32_t(p[3] & 0x3F);
                *out++ = QChar::highSurrogate(cp);
                *out++ = QChar::lowSurrogate(cp);
                p += 4;
                continue;
            }
        }
        if (!lenient)
            return nullptr;
        // A byte that starts no character here stays in the text as its
        // escape, and the decoding goes on with the next byte.
        *out++ = byteEscape(c);
        ++p;
    }
    return out;
}

// A declared character set that an ASCII page is UTF-8 under. Browsers read a
// UTF-16 declaration in a page of single bytes as UTF-8 too.
bool isUtf8Charset(QByteArrayView charset) {
    return charset.isEmpty() || charset == "utf-8" || charset == "utf8" ||
           charset == "unicode-1-1-utf-8" || charset.startsWith("utf-16") || charset == "unicode" ||
           charset == "ucs-2";
}

constexpr char kLittleEndianMark[] = "\xFF\xFE";
constexpr char kBigEndianMark[] = "\xFE\xFF";

// The UTF-16 byte order a page's mark names; a UTF-32 mark names none.
std::optional<TextEncoding> utf16Mark(QByteArrayView start) {
    if (start.startsWith(QByteArrayView(kBigEndianMark, 2)))
        return TextEncoding::Utf16BE;
    if (start.startsWith(QByteArrayView(kLittleEndianMark, 2)) &&
        !start.startsWith(QByteArrayView("\xFF\xFE\0\0", 4)))
        return TextEncoding::Utf16LE;
    return std::nullopt;
}

QByteArrayView markOf(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        return QByteArrayView(kByteOrderMark, kByteOrderMarkSize);
    case TextEncoding::Utf16LE:
        return QByteArrayView(kLittleEndianMark, 2);
    case TextEncoding::Utf16BE:
        return QByteArrayView(kBigEndianMark, 2);
    case TextEncoding::Windows1252:
        break;
    }
    return QByteArrayView();
}

inline char16_t unitAt(const unsigned char* p, bool bigEndian) {
    return bigEndian ? char16_t((p[0] << 8) | p[1]) : char16_t(p[0] | (p[1] << 8));
}

// UTF-16 code units to text, with the line breaks made "\n"; returns the end,
// or nullptr when the bytes are not UTF-16 (an odd count, an unpaired
// surrogate).
char16_t* decodeUtf16(const unsigned char* p, const unsigned char* const end, char16_t* out,
                      bool bigEndian) {
    if ((end - p) % 2 != 0)
        return nullptr;
    while (p < end) {
        const char16_t u = unitAt(p, bigEndian);
        p += 2;
        if (u == u'\r') {
            if (p < end && unitAt(p, bigEndian) == u'\n')
                p += 2;
            *out++ = u'\n';
        } else if (QChar::isHighSurrogate(u)) {
            if (p == end || !QChar::isLowSurrogate(unitAt(p, bigEndian)))
                return nullptr;
            *out++ = u;
            *out++ = unitAt(p, bigEndian);
            p += 2;
        } else if (QChar::isLowSurrogate(u)) {
            return nullptr;
        } else {
            *out++ = u;
        }
    }
    return out;
}

// Encodes `text` as UTF-16 into `out`, which has room for four bytes per
// character, and returns the end. An unpaired surrogate becomes "?".
char* encodeUtf16Into(QStringView text, char* out, bool bigEndian) {
    const auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        *out++ = bigEndian ? hi : lo;
        *out++ = bigEndian ? lo : hi;
    };
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    for (; p < end; ++p) {
        const char16_t u = *p;
        if (u == u'\n') {
            put(u'\r');
            put(u'\n');
        } else if (!QChar::isSurrogate(u)) {
            put(u);
        } else if (QChar::isHighSurrogate(u) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
            put(u);
            put(*++p);
        } else {
            put(u'?');
        }
    }
    return out;
}

} // namespace

QString encodingName(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case TextEncoding::Utf16LE:
        return QStringLiteral("UTF-16LE");
    case TextEncoding::Utf16BE:
        return QStringLiteral("UTF-16BE");
    case TextEncoding::Windows1252:
        break;
    }
    return QStringLiteral("Windows-1252");
}

DecodedText decode(const QByteArray& bytes) {
    DecodedText decoded;
    QString& text = decoded.text;
    text.resize(bytes.size());
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    const auto* const first = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* const last = first + bytes.size();

    if (const std::optional<TextEncoding> utf16 = utf16Mark(bytes)) {
        if (char16_t* end = decodeUtf16(first + 2, last, begin, *utf16 == TextEncoding::Utf16BE)) {
            text.truncate(end - begin);
            decoded.format = formatFor(*utf16);
            return decoded;
        }
    }
    decoded.readable = !bytes.contains('\0');

    const bool mark = startsWithByteOrderMark(bytes);
    bool multiByte = false;
    char16_t* end =
        decodeUtf8(mark ? first + kByteOrderMarkSize : first, last, begin, false, multiByte);
    if (end && (mark || multiByte || isUtf8Charset(declaredCharset(bytes)))) {
        decoded.format = {TextEncoding::Utf8, mark};
    } else if (!end) {
        // Not UTF-8: single bytes, every one of them kept.
        end = decodeWindows1252(first, last, begin);
    }
    text.truncate(end - begin);
    return decoded;
}

namespace {

// Bytes per piece when a page is read a piece at a time.
constexpr qsizetype kPieceBytes = 1024 * 1024;

// The end of the piece that starts at `from`: just after a line feed about
// kPieceBytes on, or the end of the page.
qsizetype pieceEnd(QByteArrayView bytes, qsizetype from, TextEncoding encoding) {
    if (bytes.size() - from <= kPieceBytes)
        return bytes.size();
    if (!isUtf16(encoding)) {
        const qsizetype lf = bytes.indexOf('\n', from + kPieceBytes - 1);
        return lf < 0 ? bytes.size() : lf + 1;
    }
    const char* const lf = encoding == TextEncoding::Utf16LE ? "\n\0" : "\0\n";
    for (qsizetype at = bytes.indexOf(QByteArrayView(lf, 2), from + kPieceBytes - 2); at >= 0;
         at = bytes.indexOf(QByteArrayView(lf, 2), at + 1)) {
        if ((at - from) % 2 == 0)
            return at + 2;
    }
    return bytes.size();
}

} // namespace

qsizetype wholeLines(QByteArrayView bytes, TextEncoding encoding) {
    if (!isUtf16(encoding))
        return bytes.lastIndexOf('\n') + 1;
    const char* const lf = encoding == TextEncoding::Utf16LE ? "\n\0" : "\0\n";
    for (qsizetype at = bytes.lastIndexOf(QByteArrayView(lf, 2)); at >= 0;
         at = at > 0 ? bytes.lastIndexOf(QByteArrayView(lf, 2), at - 1) : -1) {
        if (at % 2 == 0)
            return at + 2;
    }
    return 0;
}

void FormatDetector::add(QByteArrayView piece) {
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* const end = p + piece.size();
    const bool first = m_first;
    if (m_first) {
        m_first = false;
        m_mark = piece.startsWith(QByteArrayView(kByteOrderMark, kByteOrderMarkSize));
        m_utf16 = utf16Mark(piece);
        if (m_mark)
            p += kByteOrderMarkSize;
        // A declaration counts in the page's first 1,024 bytes only.
        m_head = piece.first(std::min<qsizetype>(1024, piece.size())).toByteArray();
    }
    if (!m_nul)
        m_nul = piece.contains('\0');
    if (m_utf16 && m_utf16Valid)
        checkUtf16(first ? piece.sliced(2) : piece);
    if (!m_valid || p >= end)
        return;
    // The text goes into a scratch buffer only: what counts is whether the bytes
    // are UTF-8 all through.
    m_scratch.resize(end - p);
    m_valid = decodeUtf8(p, end, reinterpret_cast<char16_t*>(m_scratch.data()), false,
                         m_multiByte) != nullptr;
}

void FormatDetector::checkUtf16(QByteArrayView piece) {
    const bool bigEndian = *m_utf16 == TextEncoding::Utf16BE;
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* const end = p + piece.size();
    for (;;) {
        char16_t u = 0;
        if (m_oddByte >= 0) {
            // A code unit split between two pieces.
            if (p == end)
                return;
            const unsigned char unit[2] = {static_cast<unsigned char>(m_oddByte), *p++};
            m_oddByte = -1;
            u = unitAt(unit, bigEndian);
        } else if (end - p >= 2) {
            u = unitAt(p, bigEndian);
            p += 2;
        } else {
            if (p < end)
                m_oddByte = *p;
            return;
        }
        if (m_highPending) {
            m_highPending = false;
            if (!QChar::isLowSurrogate(u)) {
                m_utf16Valid = false;
                return;
            }
        } else if (QChar::isHighSurrogate(u)) {
            m_highPending = true;
        } else if (QChar::isLowSurrogate(u)) {
            m_utf16Valid = false;
            return;
        }
    }
}

bool FormatDetector::readable() const {
    return !m_nul || isUtf16(format().encoding);
}

DocumentFormat FormatDetector::format() const {
    if (m_utf16 && m_utf16Valid && m_oddByte < 0 && !m_highPending)
        return formatFor(*m_utf16);
    if (m_valid && (m_mark || m_multiByte || isUtf8Charset(declaredCharset(m_head))))
        return {TextEncoding::Utf8, m_mark};
    return {TextEncoding::Windows1252, false};
}

DocumentFormat detectFormat(const QByteArray& bytes) {
    FormatDetector detector;
    for (qsizetype from = 0; from < bytes.size();) {
        const qsizetype to = pieceEnd(bytes, from, TextEncoding::Utf8);
        detector.add(QByteArrayView(bytes).sliced(from, to - from));
        from = to;
    }
    return detector.format();
}

DocumentFormat formatAs(QByteArrayView start, TextEncoding encoding) {
    if (encoding != TextEncoding::Utf8)
        return formatFor(encoding);
    return {TextEncoding::Utf8,
            start.startsWith(QByteArrayView(kByteOrderMark, kByteOrderMarkSize))};
}

namespace {

// `bytes` (from `first` to `last`) in `encoding`, with the page's mark already
// left out, into `begin`, which has room for a code unit per byte. Returns the
// end, or nullptr when the bytes are no text in that encoding.
char16_t* decodeInto(const unsigned char* first, const unsigned char* last, char16_t* begin,
                     TextEncoding encoding) {
    if (isUtf16(encoding))
        return decodeUtf16(first, last, begin, encoding == TextEncoding::Utf16BE);
    if (std::memchr(first, 0, size_t(last - first)))
        return nullptr;
    if (encoding == TextEncoding::Windows1252)
        return decodeWindows1252(first, last, begin);
    bool multiByte = false;
    return decodeUtf8(first, last, begin, true, multiByte);
}

// The length of the mark a page that starts with `start` has in `format`.
qsizetype markLength(QByteArrayView start, DocumentFormat format) {
    if (format.encoding == TextEncoding::Utf8)
        return format.byteOrderMark ? std::min(kByteOrderMarkSize, start.size()) : 0;
    const QByteArrayView mark = markOf(format.encoding);
    return !mark.isEmpty() && start.startsWith(mark) ? mark.size() : 0;
}

} // namespace

std::optional<QString> decodePiece(QByteArrayView piece, bool first, DocumentFormat format) {
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* const end = p + piece.size();
    if (first)
        p += markLength(piece, format);
    QString text(end - p, Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    const char16_t* const last = decodeInto(p, end, begin, format.encoding);
    if (!last)
        return std::nullopt;
    text.truncate(last - begin);
    return text;
}

std::optional<QString> decodePiece(const QByteArray& bytes, qsizetype& from,
                                   DocumentFormat format) {
    if (from >= bytes.size())
        return QString();
    const qsizetype to = pieceEnd(bytes, from, format.encoding);
    std::optional<QString> text =
        decodePiece(QByteArrayView(bytes).sliced(from, to - from), from == 0, format);
    from = to;
    return text;
}

DecodedText decodeAs(const QByteArray& bytes, TextEncoding encoding) {
    DecodedText decoded;
    decoded.format = formatAs(bytes, encoding);
    decoded.text.resize(bytes.size());
    char16_t* const begin = reinterpret_cast<char16_t*>(decoded.text.data());
    const auto* const first = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* const last = first + bytes.size();
    char16_t* end = decodeInto(first + markLength(bytes, decoded.format), last, begin, encoding);
    if (!end && !isUtf16(encoding)) {
        // NUL bytes: the text all the same, for whoever wants to see it.
        bool multiByte = false;
        const auto* const text = first + markLength(bytes, decoded.format);
        end = encoding == TextEncoding::Windows1252
                  ? decodeWindows1252(text, last, begin)
                  : decodeUtf8(text, last, begin, true, multiByte);
        decoded.readable = false;
    } else if (!end) {
        end = begin;
        decoded.readable = false;
    }
    decoded.text.truncate(end - begin);
    return decoded;
}

QString fromBytes(const QByteArray& bytes) {
    return decode(bytes).text;
}

// --- new documents -----------------------------------------------------------------

namespace {

std::optional<QByteArray>& codesetInPlace() {
    static std::optional<QByteArray> codeset;
    return codeset;
}

} // namespace

TextEncoding encodingForCodeset(QByteArrayView codeset) {
    const QByteArray name = codeset.toByteArray().toLower();
    return name == "utf-8" || name == "utf8" ? TextEncoding::Utf8 : TextEncoding::Windows1252;
}

QByteArray localeCodeset() {
    if (codesetInPlace())
        return *codesetInPlace();
    // QCoreApplication has taken the locale from the environment by now.
    return QByteArray(nl_langinfo(CODESET));
}

void setLocaleCodeset(std::optional<QByteArray> codeset) {
    codesetInPlace() = std::move(codeset);
}

DocumentFormat newDocumentFormat() {
    return {encodingForCodeset(localeCodeset()), false};
}

namespace {

// Hands `text` in `format` to `write` a slice at a time, from one small buffer: a
// large page then needs no second whole copy in memory, and the buffer stays in
// the cache. Stops when `write` returns false and returns false then.
template <typename Write> bool encodeSlices(QStringView text, DocumentFormat format, Write write) {
    if (format.byteOrderMark) {
        const QByteArrayView mark = markOf(format.encoding);
        if (!write(mark.data(), mark.size()))
            return false;
    }
    constexpr qsizetype sliceChars = 128 * 1024;
    // Room for the longest form of a slice: a line break is four bytes in
    // UTF-16, any other character at most three.
    QByteArray buffer(4 * sliceChars, Qt::Uninitialized);
    for (qsizetype from = 0; from < text.size();) {
        qsizetype length = std::min(sliceChars, text.size() - from);
        // A character beyond the basic plane is never cut in two.
        if (from + length < text.size() && text.at(from + length - 1).isHighSurrogate())
            --length;
        const QStringView slice = text.sliced(from, length);
        const char* end =
            isUtf16(format.encoding)
                ? encodeUtf16Into(slice, buffer.data(), format.encoding == TextEncoding::Utf16BE)
                : encodeInto(slice, buffer.data(), format.encoding);
        if (!write(buffer.constData(), end - buffer.constData()))
            return false;
        from += length;
    }
    return true;
}

} // namespace

QByteArray encode(QStringView text, DocumentFormat format) {
    QByteArray bytes;
    encodeSlices(text, format, [&bytes](const char* data, qsizetype size) {
        bytes.append(data, size);
        return true;
    });
    return bytes;
}

void save(const QString& path, QStringView text, DocumentFormat format) {
    writeFileSafely(
        path, [text, format](const ByteSink& sink) { return encodeSlices(text, format, sink); });
}

bool encodeText(const TextSource& source, DocumentFormat format, const BytesOut& out) {
    const TextPieces pieces = source();
    // The mark goes with the first piece only.
    DocumentFormat next = format;
    for (QString piece = pieces(); !piece.isEmpty(); piece = pieces()) {
        if (!encodeSlices(piece, next, out))
            return false;
        next.byteOrderMark = false;
    }
    return !next.byteOrderMark || encodeSlices(QStringView(), next, out);
}

void save(const QString& path, const TextSource& source, DocumentFormat format) {
    writeFileSafely(
        path, [&source, format](const ByteSink& sink) { return encodeText(source, format, sink); });
}

} // namespace taviro::DocumentFile
