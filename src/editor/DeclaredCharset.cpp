// The character set a page declares in its head, found as a browser finds it
// before parsing the page.

#include "DocumentFile.h"

#include <algorithm>
#include <QByteArrayList>

namespace taviro::DocumentFile {

namespace {

// Reads a page's head the way a browser looks for its character set before
// parsing it: tags with their attributes, comments skipped, nothing beyond the
// bytes given.
class HeadScanner {
public:
    // The scanner keeps only a view, so the bytes must outlive it; declaredCharset uses it as a
    // temporary within one expression.
    explicit HeadScanner(QByteArrayView head) : m_head(head) {}

    QByteArray charset() {
        // One forward pass over the head, returning the first non-empty charset any <meta> gives.
        while (m_pos < m_head.size()) {
            if (startsWith("<!--")) {
                // The search starts after "<!--", so "<!-->" is not closed by its own dashes. A
                // comment that never closes hides the rest of the head, and no charset is found.
                const qsizetype close = m_head.indexOf("-->", m_pos + 4);
                if (close < 0)
                    return {};
                m_pos = close + 3;
            } else if (startsWith("<meta") && isSpaceOrSlash(m_pos + 5)) {
                m_pos += 5;
                // metaCharset reads the meta's attributes up to its ">", so a meta without a
                // charset lets the scan go on after it.
                QByteArray found = metaCharset();
                if (!found.isEmpty())
                    return found;
            } else if (startsWith("<") && m_pos + 1 < m_head.size() &&
                       (isLetter(m_head[m_pos + 1]) || m_head[m_pos + 1] == '/' ||
                        m_head[m_pos + 1] == '!' || m_head[m_pos + 1] == '?')) {
                // Any other tag: its attributes may hold a ">" in quotes.
                ++m_pos;
                // After the tag name, its attributes are read to the end, so a quoted ">" inside
                // one does not end the tag early.
                while (m_pos < m_head.size() && !isSpace(m_head[m_pos]) && m_head[m_pos] != '>')
                    ++m_pos;
                QByteArray name;
                QByteArray value;
                while (attribute(name, value)) {
                }
            } else {
                // Any other byte, including a "<" not followed by a letter, "/", "!" or "?", is
                // stepped over.
                ++m_pos;
            }
        }
        return {};
    }

private:
    static bool isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    }
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool isSpaceOrSlash(qsizetype at) const {
        return at < m_head.size() && (isSpace(m_head[at]) || m_head[at] == '/');
    }
    // The match ignores case, so "<META" and "<!--" are found alike.
    bool startsWith(QByteArrayView what) const {
        return m_head.size() - m_pos >= what.size() &&
               m_head.sliced(m_pos, what.size()).compare(what, Qt::CaseInsensitive) == 0;
    }
    void skipSpaces() {
        while (m_pos < m_head.size() && isSpace(m_head[m_pos]))
            ++m_pos;
    }

    // The next attribute of the tag being read; false at its end.
    bool attribute(QByteArray& name, QByteArray& value) {
        // Both outputs are cleared first, so the caller sees only this attribute.
        name.clear();
        value.clear();
        while (m_pos < m_head.size() && (isSpace(m_head[m_pos]) || m_head[m_pos] == '/'))
            ++m_pos;
        if (m_pos >= m_head.size())
            return false;
        if (m_head[m_pos] == '>') {
            ++m_pos;
            return false;
        }
        // The name ends at a space, "=", ">" or "/". A name that starts at "=" stays empty.
        while (m_pos < m_head.size() && !isSpace(m_head[m_pos]) && m_head[m_pos] != '=' &&
               m_head[m_pos] != '>' && (m_head[m_pos] != '/' || name.isEmpty()))
            name.append(m_head[m_pos++]);
        name = name.toLower();
        skipSpaces();
        // An attribute without "=" counts with an empty value.
        if (m_pos >= m_head.size() || m_head[m_pos] != '=')
            return true;
        ++m_pos;
        skipSpaces();
        if (m_pos < m_head.size() && (m_head[m_pos] == '"' || m_head[m_pos] == '\'')) {
            const char quote = m_head[m_pos++];
            const qsizetype close = m_head.indexOf(quote, m_pos);
            // An unclosed quote uses up the rest of the head. That ends this tag, and then the
            // whole scan.
            if (close < 0) {
                m_pos = m_head.size();
                return false;
            }
            value = m_head.sliced(m_pos, close - m_pos).toByteArray();
            m_pos = close + 1;
        } else {
            // An unquoted value stops before ">", which the next call then takes as the tag's end.
            while (m_pos < m_head.size() && !isSpace(m_head[m_pos]) && m_head[m_pos] != '>')
                value.append(m_head[m_pos++]);
        }
        return true;
    }

    // The charset of the <meta> being read: its charset attribute, or the
    // charset in the content of an http-equiv="Content-Type". An attribute
    // given twice counts the first time only, as in a browser.
    QByteArray metaCharset() {
        QByteArray name;
        QByteArray value;
        QByteArray charset;
        bool contentType = false;
        bool fromContent = false;
        QByteArrayList seen;
        while (attribute(name, value)) {
            // For <meta charset=a charset=b> the result is "a".
            if (seen.contains(name))
                continue;
            seen.append(name);
            if (name == "http-equiv") {
                contentType = value.trimmed().toLower() == "content-type";
            } else if (name == "charset") {
                charset = value;
                fromContent = false;
            } else if (name == "content" && charset.isEmpty()) {
                charset = charsetInContent(value);
                fromContent = true;
            }
        }
        // http-equiv is checked after the loop, so it may come before or after content.
        if (fromContent && !contentType)
            return {};
        // " UTF-8 " gives "utf-8".
        return charset.trimmed().toLower();
    }

    // "text/html; charset=utf-8" -> "utf-8".
    static QByteArray charsetInContent(QByteArrayView content) {
        // The position found in the lowered copy holds in content, since lowering ASCII keeps the
        // length.
        const qsizetype at = content.toByteArray().toLower().indexOf("charset");
        if (at < 0)
            return {};
        // Seven is the length of "charset".
        qsizetype p = at + 7;
        while (p < content.size() && isSpace(content[p]))
            ++p;
        if (p >= content.size() || content[p] != '=')
            return {};
        ++p;
        while (p < content.size() && isSpace(content[p]))
            ++p;
        if (p < content.size() && (content[p] == '"' || content[p] == '\'')) {
            const qsizetype close = content.indexOf(content[p], p + 1);
            // A quoted value with no closing quote gives no charset.
            return close < 0 ? QByteArray() : content.sliced(p + 1, close - p - 1).toByteArray();
        }
        qsizetype stop = p;
        // "text/html; charset=utf-8; x" stops at the second ";" and gives "utf-8".
        while (stop < content.size() && !isSpace(content[stop]) && content[stop] != ';')
            ++stop;
        return content.sliced(p, stop - p).toByteArray();
    }

    QByteArrayView m_head;
    // The one cursor shared by every reading method; it only moves forward.
    qsizetype m_pos = 0;
};

} // namespace

QByteArray declaredCharset(QByteArrayView head) {
    // Only the first 1,024 bytes are scanned, so a meta that crosses that point is read only up to
    // it.
    return HeadScanner(head.first(std::min<qsizetype>(head.size(), 1024))).charset();
}

} // namespace taviro::DocumentFile
