// What each encoding holds of a page's text, and what becomes of the rest.

#include "AnsiCodec.h"
#include "DocumentFile.h"

namespace taviro::DocumentFile {

namespace {

// Whether `encoding` holds code point `c`; an unpaired surrogate comes as its
// code unit.
bool holds(TextEncoding encoding, char32_t c) {
    if (c == 0)
        return isUtf16(encoding);
    if (QChar::isSurrogate(c)) {
        // Only the escape of a byte, and only written back as that byte.
        return encoding == TextEncoding::Utf8 && c >= 0xDC80 && c <= 0xDCFF;
    }
    if (encoding == TextEncoding::Windows1252)
        return c <= 0xFFFF && AnsiCodec::canEncode(QChar(char16_t(c)));
    return true;
}

// The character at `i` and its length in code units.
inline char32_t characterAt(QStringView text, qsizetype i, qsizetype& length) {
    const char16_t u = text[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        length = 2;
        return QChar::surrogateToUcs4(u, text[i + 1].unicode());
    }
    length = 1;
    return u;
}

} // namespace

qsizetype lackedAt(QStringView text, qsizetype i, TextEncoding encoding) {
    qsizetype length = 1;
    const char32_t c = characterAt(text, i, length);
    return holds(encoding, c) ? 0 : length;
}

void LackedCharacters::add(QStringView piece) {
    const char16_t* const units = piece.utf16();
    for (qsizetype i = 0; i < piece.size();) {
        // Every encoding holds 1..0x7F; nearly every character of a page is one.
        if (char16_t(units[i] - 1) < 0x7F) {
            ++i;
            continue;
        }
        qsizetype length = 1;
        const char32_t c = characterAt(piece, i, length);
        if (!holds(m_encoding, c)) {
            ++m_count;
            if (!m_seen.contains(c)) {
                m_seen.insert(c);
                m_characters.append(c);
            }
        }
        i += length;
    }
}

QString sanitize(const QString& text, TextEncoding encoding) {
    const auto lacked = [&](qsizetype i, qsizetype& length) {
        const char32_t c = characterAt(text, i, length);
        return QChar::isSurrogate(c) || !holds(encoding, c);
    };
    qsizetype i = 0;
    qsizetype length = 1;
    while (i < text.size() && !lacked(i, length))
        i += length;
    if (i == text.size())
        return text;
    QString out = text.left(i);
    out.reserve(text.size());
    while (i < text.size()) {
        if (lacked(i, length))
            out.append(u'?');
        else
            out.append(QStringView(text).sliced(i, length));
        i += length;
    }
    return out;
}

} // namespace taviro::DocumentFile
