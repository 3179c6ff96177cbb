#include "TextSearch.h"

#include <algorithm>
#include <utility>

namespace taviro {

namespace {

// A search backwards looks at a piece of text before the start point first and
// doubles it each time nothing is found, so that a match near the caret is
// found at once and the whole page is read at most about twice.
constexpr qsizetype kBackwardWindow = 64 * 1024;

// Matches start only where a search may begin; the page text was made
// well-formed by searchable(), so the engine need not check it again on every
// call (a check reads the rest of a large page each time).
constexpr auto kMatchOptions = QRegularExpression::DontCheckSubjectStringMatchOption;

QRegularExpression::PatternOptions patternOptions(SearchOptions options) {
    // "^" and "$" at every line, as the user sees lines; letters and digits of
    // every script count as word characters.
    QRegularExpression::PatternOptions flags =
        QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption;
    if (!options.matchCase)
        flags |= QRegularExpression::CaseInsensitiveOption;
    return flags;
}

} // namespace

TextSearch::TextSearch(const QString& pattern, SearchOptions options) {
    const QRegularExpression::PatternOptions flags = patternOptions(options);
    QString expression;
    if (options.regularExpression) {
        // The user's own expression alone first: its error, and where it is,
        // must be about what the user wrote.
        const QRegularExpression own(pattern, flags);
        if (!own.isValid()) {
            m_errorOffset = own.patternErrorOffset();
            m_error = QStringLiteral("Invalid regular expression at character %1: %2")
                          .arg(m_errorOffset + 1)
                          .arg(own.errorString());
            return;
        }
        // "\E" ends a "\Q" quote left open at the end, which would take the
        // closing parenthesis as text (an "\E" without one is ignored).
        expression = QStringLiteral("(?:") + pattern + QStringLiteral("\\E)");
    } else {
        expression = QRegularExpression::escape(pattern);
    }
    if (options.wholeWord)
        expression = QStringLiteral("(?<!\\w)") + expression + QStringLiteral("(?!\\w)");
    m_regex = QRegularExpression(expression, flags);
    if (!m_regex.isValid()) {
        m_error = QStringLiteral("Invalid regular expression: %1").arg(m_regex.errorString());
        return;
    }
    m_regex.optimize();
}

QString TextSearch::searchable(const QString& pageText) {
    const char16_t* const units = reinterpret_cast<const char16_t*>(pageText.utf16());
    const qsizetype size = pageText.size();
    const auto unpairedAt = [&](qsizetype i) {
        const char16_t u = units[i];
        if (!QChar::isSurrogate(u))
            return false;
        if (QChar::isHighSurrogate(u))
            return i + 1 >= size || !QChar::isLowSurrogate(units[i + 1]);
        return i == 0 || !QChar::isHighSurrogate(units[i - 1]);
    };
    qsizetype i = 0;
    while (i < size && !unpairedAt(i))
        ++i;
    if (i == size)
        return pageText;
    QString out = pageText;
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    for (; i < size; ++i) {
        // Checked against the unchanged text, so a pair stays a pair.
        if (unpairedAt(i))
            o[i] = QChar::ReplacementCharacter;
    }
    return out;
}

QRegularExpressionMatch TextSearch::next(QStringView text, qsizetype from) const {
    return m_regex.match(text, from, QRegularExpression::NormalMatch, kMatchOptions);
}

QRegularExpressionMatch TextSearch::previous(QStringView text, qsizetype before) const {
    // An empty match may start at the very end, after the last character.
    qsizetype end = std::min(before, text.size() + 1);
    qsizetype window = kBackwardWindow;
    while (end > 0) {
        const qsizetype start = std::clamp<qsizetype>(end - window, 0, text.size());
        QRegularExpressionMatch last;
        QRegularExpressionMatchIterator it =
            m_regex.globalMatch(text, start, QRegularExpression::NormalMatch, kMatchOptions);
        while (it.hasNext()) {
            QRegularExpressionMatch match = it.next();
            if (match.capturedStart() >= end)
                break;
            last = std::move(match);
        }
        if (last.hasMatch())
            return last;
        // Nothing starts in [start, end): look further back.
        end = start;
        window *= 2;
    }
    return QRegularExpressionMatch();
}

QRegularExpressionMatch TextSearch::exactly(QStringView text, qsizetype start,
                                            qsizetype end) const {
    QRegularExpressionMatch match =
        m_regex.match(text, start, QRegularExpression::NormalMatch,
                      kMatchOptions | QRegularExpression::AnchorAtOffsetMatchOption);
    if (match.hasMatch() && match.capturedEnd() == end)
        return match;
    return QRegularExpressionMatch();
}

QRegularExpressionMatchIterator TextSearch::all(QStringView text) const {
    return m_regex.globalMatch(text, 0, QRegularExpression::NormalMatch, kMatchOptions);
}

ReplaceTemplate::ReplaceTemplate(const QString& replacement, const TextSearch& search,
                                 SearchOptions options) {
    if (!options.regularExpression) {
        m_pieces.append({replacement, -1});
        return;
    }
    const int groups = search.captureCount();
    QString literal;
    const qsizetype size = replacement.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = replacement[i];
        if (c != u'\\' || i + 1 == size) {
            literal += c;
            continue;
        }
        const QChar escaped = replacement[++i];
        if (escaped.isDigit() && escaped.unicode() < 0x80) {
            int group = escaped.digitValue();
            // Two digits when the expression has that many groups: "\12" is
            // group 12 there, and group 1 followed by "2" otherwise.
            if (i + 1 < size && replacement[i + 1].unicode() >= u'0' &&
                replacement[i + 1].unicode() <= u'9') {
                const int two = group * 10 + replacement[i + 1].digitValue();
                if (two <= groups) {
                    group = two;
                    ++i;
                }
            }
            if (group > groups) {
                m_error =
                    QStringLiteral("The regular expression has no group \\%1 for Replace with")
                        .arg(group);
                return;
            }
            if (!literal.isEmpty())
                m_pieces.append({std::exchange(literal, QString()), -1});
            m_pieces.append({QString(), group});
        } else if (escaped == u'n') {
            literal += u'\n';
        } else if (escaped == u't') {
            literal += u'\t';
        } else {
            literal += escaped;
        }
    }
    if (!literal.isEmpty())
        m_pieces.append({literal, -1});
}

QString ReplaceTemplate::expand(const QRegularExpressionMatch& match, QStringView pageText) const {
    if (m_pieces.size() == 1 && m_pieces[0].group < 0)
        return m_pieces[0].text;
    QString out;
    for (const Piece& piece : m_pieces) {
        if (piece.group < 0) {
            out += piece.text;
            continue;
        }
        // A group that took no part in the match gives nothing.
        const qsizetype start = match.capturedStart(piece.group);
        if (start >= 0)
            out += pageText.sliced(start, match.capturedLength(piece.group));
    }
    return out;
}

} // namespace taviro
