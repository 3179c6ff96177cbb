#include "EditorText.h"

namespace taviro::EditorText {

namespace {

constexpr char16_t kStandInFirst = 0xDC00;
constexpr char16_t kReserved[] = {0x2029, 0xFDD0, 0xFDD1};
constexpr int kReservedCount = 3;

// The stand-in for a reserved character, or 0 for any other.
inline char16_t standInFor(char16_t u) {
    // Nearly every character is below the first reserved one.
    if (u < 0x2029)
        return 0;
    for (int i = 0; i < kReservedCount; ++i) {
        if (u == kReserved[i])
            return char16_t(kStandInFirst + i);
    }
    return 0;
}

inline bool isStandIn(char16_t u) {
    return char16_t(u - kStandInFirst) < kReservedCount;
}

} // namespace

QString toDocument(const QString& text) {
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = begin + text.size();
    const char16_t* p = begin;
    while (p < end && !standInFor(*p))
        ++p;
    if (p == end)
        return text;
    QString out = text;
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = p - begin; i < out.size(); ++i) {
        if (const char16_t standIn = standInFor(o[i]))
            o[i] = standIn;
    }
    return out;
}

QString fromDocument(const QString& text, bool afterHighSurrogate) {
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    // A stand-in is a low surrogate that no high surrogate comes before.
    const auto standInAt = [&](qsizetype i) {
        return isStandIn(begin[i]) &&
               (i > 0 ? !QChar::isHighSurrogate(begin[i - 1]) : !afterHighSurrogate);
    };
    qsizetype i = 0;
    while (i < size && !standInAt(i))
        ++i;
    if (i == size)
        return text;
    QString out = text;
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    for (; i < size; ++i) {
        // Checked against the unchanged text: a character turned back is no
        // high surrogate either way.
        if (standInAt(i))
            o[i] = kReserved[begin[i] - kStandInFirst];
    }
    return out;
}

QString fromRawDocument(QStringView raw, bool afterHighSurrogate) {
    // A plain copy first, then a pass that touches only what is at or above the
    // break: nearly every character is below it, and the pass stays a tight loop.
    QString out = raw.toString();
    char16_t* const o = reinterpret_cast<char16_t*>(out.data());
    const char16_t* const in = reinterpret_cast<const char16_t*>(raw.utf16());
    const qsizetype size = raw.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = o[i];
        if (u < 0x2029)
            continue;
        if (u == 0x2029)
            o[i] = u'\n';
        else if (isStandIn(u) && !(i > 0 ? QChar::isHighSurrogate(in[i - 1]) : afterHighSurrogate))
            o[i] = kReserved[u - kStandInFirst];
    }
    return out;
}

} // namespace taviro::EditorText
