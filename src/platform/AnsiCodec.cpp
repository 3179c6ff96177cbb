/*
 * Converts between the single-byte code page and UTF-16 with one table for bytes 0x80..0x9F; every
 * other byte maps to the code point of the same value. Decoding takes one step per byte. Encoding
 * tries the direct ranges first and searches the table only for other characters. Both sanitize
 * and encode count a surrogate pair as one character the code page cannot hold.
 */
#include "AnsiCodec.h"

#include <array>

namespace taviro::AnsiCodec {

namespace {

// 0x80..0x9F; the undefined slots keep their own value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A linear search over the 32 entries; the byte comes from the position, so entry i stands for
// 0x80 + i.
int fromSpecial(char16_t u) {
    for (int i = 0; i < int(kHigh.size()); ++i) {
        if (kHigh[i] == u)
            return 0x80 + i;
    }
    return -1;
}

} // namespace

QChar toUnicode(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F)
        return QChar(kHigh[byte - 0x80]);
    return QChar(byte);
}

// Example: U+00E9 lies in 0xA0..0xFF and gives 0xE9; U+0085 lies in 0x80..0x9F but is not an
// undefined slot, so it gives -1.
int fromUnicode(QChar ch) {
    const char16_t u = ch.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    if (u >= 0x80 && u <= 0x9F) {
        // Only the five undefined slots stand for themselves.
        return (u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D) ? int(u) : -1;
    }
    return fromSpecial(u);
}

QString sanitize(const QString& text) {
    // The first character that cannot be encoded is found before any copy is made, so text that
    // needs no change is returned without allocating.
    qsizetype first = 0;
    while (first < text.size() && canEncode(text.at(first)))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    out.reserve(text.size());
    for (qsizetype i = first; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (canEncode(ch)) {
            out.append(ch);
            continue;
        }
        // A character beyond the basic plane is one character to the user: one "?".
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        out.append(QLatin1Char('?'));
    }
    return out;
}

QString decode(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes)
        *out++ = toUnicode(static_cast<unsigned char>(byte));
    return text;
}

QByteArray encode(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i; // one character, one "?"
        // The high half of a pair, or a lone surrogate, gives -1 and so one "?".
        const int byte = ch.isSurrogate() ? -1 : fromUnicode(ch);
        bytes += byte >= 0 ? char(byte) : '?';
    }
    return bytes;
}

} // namespace taviro::AnsiCodec
