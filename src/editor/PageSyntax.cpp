/*
 * Colours web pages one line at a time: HTML markup, CSS inside <style>, JavaScript inside
 * <script>, and PHP or ASP server code, which may open anywhere. Whatever must survive a line
 * break lives in State and travels between calls as one non-negative int. lexLine unpacks the
 * previous line's int, runs a Lexer over the line, and returns the packed state for the next line.
 * The Lexer appends spans as it goes and merges neighbours of the same kind. Lines must be lexed
 * in order, each starting from the result of the line before, and the first line starts from
 * startState or from the language detectLanguage guesses.
 */
#include "PageSyntax.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <unordered_set>

namespace taviro::PageSyntax {

namespace {

// Where the lexer is in the markup.
enum class Html : unsigned { Text, Tag, AfterEquals, ValueDq, ValueSq, Comment, Declaration };
// Which language a <style> or <script> element holds; the ...Tag values stand
// for the element's start tag, at whose ">" the language begins.
enum class Embed : unsigned { None, StyleTag, ScriptTag, Style, Script };
// Where a style sheet is: before a rule's "{", among its properties, or in a
// property's value.
enum class CssPart : unsigned { Selector, Property, Value };
// Inside a comment or string of CSS, JavaScript or PHP.
enum class Inner : unsigned { Code, BlockComment, StringDq, StringSq, Template, LineComment };
// Which server language's code is open; while it is, the markup and embedded states are left as
// they were, so closing the code resumes them.
enum class Server : unsigned { None, Php, Asp };

// Everything the lexer carries from one line to the next; it round-trips through pack and unpack,
// so every field must fit its bit range.
struct State {
    Html html = Html::Text;
    Embed embed = Embed::None;
    CssPart part = CssPart::Selector;
    Inner inner = Inner::Code; // of the style sheet or script
    unsigned depth = 0;        // CSS: open blocks of "@media" and the like (up to 3)
    bool atPrelude = false;    // CSS: reading such an at-rule, before its "{"
    bool regexOk = true;       // JavaScript: a "/" here starts a regular expression
    Server server = Server::None;
    Inner serverInner = Inner::Code;

    // Bits: html 0-3, embed 4-6, part 7-8, inner 9-11, depth 12-13, atPrelude 14,
    // regexOk 15, server 16-17, serverInner 18-20. Never negative.
    int pack() const {
        // Worked example: a default State (Text, None, Selector, Code, depth 0, regexOk true)
        // packs to 1 << 15 = 32768; the Tag html state with Script embedding adds 1 | 4 << 4 and
        // gives 32833. The highest field ends at bit 20, so the result stays positive.
        return int(unsigned(html) | unsigned(embed) << 4 | unsigned(part) << 7 |
                   unsigned(inner) << 9 | depth << 12 | unsigned(atPrelude) << 14 |
                   unsigned(regexOk) << 15 | unsigned(server) << 16 | unsigned(serverInner) << 18);
    }
    static State unpack(int packed) {
        // A negative value is read as 0, which decodes to the first value of every field and
        // regexOk false.
        const auto bits = unsigned(std::max(packed, 0));
        State s;
        s.html = Html(bits & 0xF);
        s.embed = Embed(bits >> 4 & 0x7);
        s.part = CssPart(bits >> 7 & 0x3);
        s.inner = Inner(bits >> 9 & 0x7);
        s.depth = bits >> 12 & 0x3;
        s.atPrelude = bits >> 14 & 1;
        s.regexOk = bits >> 15 & 1;
        s.server = Server(bits >> 16 & 0x3);
        s.serverInner = Inner(bits >> 18 & 0x7);
        return s;
    }
};

using Words = std::unordered_set<std::u16string_view>;

// Built once, on the first call; the views point at string literals, so they stay valid for the
// program's life. Matched case-sensitively against the line's own text.
const Words& jsKeywords() {
    static const Words words = {
        u"async",    u"await",    u"break",   u"case",       u"catch",     u"class",    u"const",
        u"continue", u"debugger", u"default", u"delete",     u"do",        u"else",     u"export",
        u"extends",  u"false",    u"finally", u"for",        u"from",      u"function", u"get",
        u"if",       u"import",   u"in",      u"instanceof", u"let",       u"new",      u"null",
        u"of",       u"return",   u"set",     u"static",     u"super",     u"switch",   u"this",
        u"throw",    u"true",     u"try",     u"typeof",     u"undefined", u"var",      u"void",
        u"while",    u"with",     u"yield"};
    return words;
}

// Keywords after which an expression starts, so that "/" opens a regular
// expression rather than dividing.
const Words& jsExpressionKeywords() {
    // After one of these, js() keeps regexOk true. So "return /a/g" lexes a regular expression,
    // while after a plain name such as "x /a/g" the "/" divides.
    static const Words words = {u"return", u"typeof", u"instanceof", u"in",    u"of",
                                u"new",    u"delete", u"void",       u"throw", u"case",
                                u"do",     u"else",   u"yield",      u"await"};
    return words;
}

// In lower case: PHP's keywords are case-insensitive.
const Words& phpKeywords() {
    // Lookups go through lowered(), so "Echo" and "ECHO" both match "echo".
    static const Words words = {
        u"abstract",   u"and",       u"array",      u"as",         u"break",      u"callable",
        u"case",       u"catch",     u"class",      u"clone",      u"const",      u"continue",
        u"declare",    u"default",   u"die",        u"do",         u"echo",       u"else",
        u"elseif",     u"empty",     u"enddeclare", u"endfor",     u"endforeach", u"endif",
        u"endswitch",  u"endwhile",  u"enum",       u"exit",       u"extends",    u"false",
        u"final",      u"finally",   u"fn",         u"for",        u"foreach",    u"function",
        u"global",     u"goto",      u"if",         u"implements", u"include",    u"include_once",
        u"instanceof", u"insteadof", u"interface",  u"isset",      u"list",       u"match",
        u"namespace",  u"new",       u"null",       u"or",         u"parent",     u"print",
        u"private",    u"protected", u"public",     u"readonly",   u"require",    u"require_once",
        u"return",     u"self",      u"static",     u"switch",     u"throw",      u"trait",
        u"true",       u"try",       u"unset",      u"use",        u"var",        u"while",
        u"xor",        u"yield"};
    return words;
}

// In lower case: VBScript, the language of ASP pages, is case-insensitive.
const Words& aspKeywords() {
    // Looked up through lowered(), like the PHP set; "rem" is not here because asp() handles it as
    // a comment.
    static const Words words = {
        u"and",     u"application", u"as",      u"byref",    u"byval",    u"call",     u"case",
        u"class",   u"const",       u"dim",     u"do",       u"each",     u"else",     u"elseif",
        u"empty",   u"end",         u"eqv",     u"error",    u"exit",     u"explicit", u"false",
        u"for",     u"function",    u"get",     u"if",       u"imp",      u"in",       u"is",
        u"let",     u"loop",        u"mod",     u"new",      u"next",     u"not",      u"nothing",
        u"null",    u"on",          u"option",  u"or",       u"preserve", u"private",  u"property",
        u"public",  u"redim",       u"request", u"response", u"resume",   u"select",   u"server",
        u"session", u"set",         u"step",    u"sub",      u"then",     u"to",       u"true",
        u"until",   u"wend",        u"while",   u"with",     u"xor"};
    return words;
}

// At-rules whose block holds rules rather than properties.
const Words& nestingAtRules() {
    // After one of these, cssSelector sets atPrelude, so the next "{" opens a nesting level
    // instead of a property list.
    static const Words words = {u"media", u"supports",  u"document", u"-moz-document",
                                u"layer", u"container", u"scope",    u"starting-style"};
    return words;
}

// Only ASCII white space; a no-break space or other Unicode space counts as an ordinary character.
inline bool isSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f';
}
inline bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
inline bool isLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
inline bool isHexDigit(char16_t c) {
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// Identifiers of the script languages; any character beyond ASCII counts as a
// letter, as JavaScript and PHP allow.
inline bool isIdentStart(char16_t c) {
    // Any UTF-16 unit from 0x80 up qualifies, surrogate halves included, so a name with non-ASCII
    // letters is one identifier.
    return isLetter(c) || c == u'_' || c >= 0x80;
}
inline bool isIdentChar(char16_t c) {
    return isIdentStart(c) || isDigit(c);
}
inline bool isNameChar(char16_t c) {
    // Tag and attribute names also take '-', ':' and '.', as in "data-id" or "xml:lang".
    return isIdentChar(c) || c == u'-' || c == u':' || c == u'.';
}
inline char16_t lower(char16_t c) {
    // ASCII-only case folding; other letters are returned unchanged.
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// A Lexer lives for one line. m_i is the cursor. Each handler consumes text until the state it
// runs under changes or the line ends, then returns so run() can dispatch again. A handler that
// returned without moving m_i and without changing that state would make run() loop forever.
class Lexer {
public:
    // Keeps a raw pointer into the line's UTF-16 data, so the line must outlive the Lexer. With a
    // null `spans` only the state is computed, because mark() returns early.
    Lexer(QStringView line, State state, std::vector<Span>* spans)
        : m_p(reinterpret_cast<const char16_t*>(line.utf16())), m_n(int(line.size())), m_st(state),
          m_out(spans) {}

    State run() {
        while (m_i < m_n) {
            // Server code is checked first because it can open inside markup, a style sheet or a
            // script. Its lexing leaves the html and embed fields untouched, so after "?>" or "%>"
            // the next pass resumes exactly where the page was.
            if (m_st.server == Server::Php)
                php();
            else if (m_st.server == Server::Asp)
                asp();
            else if (m_st.embed == Embed::Style)
                css();
            else if (m_st.embed == Embed::Script)
                js();
            else
                html();
        }
        // Runs after the whole line, to drop states that cannot cross a line break.
        endOfLine();
        return m_st;
    }

private:
    const char16_t* m_p;
    int m_n;
    int m_i = 0;
    State m_st;
    std::vector<Span>* m_out;

    // Returns 0 past the end, so lookahead needs no bounds test; 0 matches none of the characters
    // the lexer tests for. Direct m_p[i] reads still need i < m_n.
    char16_t at(int i) const { return i < m_n ? m_p[i] : char16_t(0); }

    // Clamps to the line's end and drops empty spans. A span that continues the last one with the
    // same kind is merged into it. For example, a quote marked as Value at [5,6) followed by the
    // value text at [6,12) becomes one span [5,12).
    void mark(int from, int to, Kind kind) {
        to = std::min(to, m_n);
        if (!m_out || to <= from)
            return;
        if (!m_out->empty()) {
            Span& last = m_out->back();
            if (last.kind == kind && last.start + last.length == from) {
                last.length = to - last.start;
                return;
            }
        }
        m_out->push_back({from, to - from, kind});
    }

    // Whether `lowerText` (in lower case) is at `i`, in any case.
    bool matchesCi(int i, std::u16string_view lowerText) const {
        if (i + int(lowerText.size()) > m_n)
            return false;
        for (size_t k = 0; k < lowerText.size(); ++k) {
            if (lower(m_p[i + int(k)]) != lowerText[k])
                return false;
        }
        return true;
    }

    // A view of the line itself, without folding, for the case-sensitive JavaScript lookups.
    std::u16string_view view(int from, int to) const {
        return std::u16string_view(m_p + from, size_t(to - from));
    }

    // A word in lower case, for the case-insensitive languages; empty when it
    // is too long to be a keyword.
    std::u16string_view lowered(int from, int to, std::array<char16_t, 16>& buffer) const {
        // The longest keyword in any set is 14 characters ("starting-style"), so a 16-unit buffer
        // is enough. The empty view returned for longer words is in no set. Example: "Function"
        // yields "function".
        if (to - from > int(buffer.size()))
            return {};
        for (int k = from; k < to; ++k)
            buffer[size_t(k - from)] = lower(m_p[k]);
        return std::u16string_view(buffer.data(), size_t(to - from));
    }

    // Returns the first index at or after `i` that is not an identifier character; `i` itself when
    // there is none.
    int skipIdent(int i) const {
        while (i < m_n && isIdentChar(m_p[i]))
            ++i;
        return i;
    }

    // A loose number scan shared by PHP, ASP and JavaScript. After "0x" or "0b" it takes hex
    // digits and '_'. Otherwise it takes digits, '.', '_', and an exponent 'e' only when a digit
    // or sign follows. Example: "1.5e-3" takes 1, '.', 5, then "e-" as a pair, then 3, ending at
    // 6. Requires i < m_n.
    int skipNumber(int i) const {
        if (m_p[i] == u'0' && (lower(at(i + 1)) == u'x' || lower(at(i + 1)) == u'b')) {
            i += 2;
            while (i < m_n && (isHexDigit(m_p[i]) || m_p[i] == u'_'))
                ++i;
            return i;
        }
        while (i < m_n) {
            const char16_t c = m_p[i];
            if (isDigit(c) || c == u'.' || c == u'_')
                ++i;
            else if ((c == u'e' || c == u'E') &&
                     (isDigit(at(i + 1)) || at(i + 1) == u'-' || at(i + 1) == u'+'))
                i += 2;
            else
                break;
        }
        if (at(i) == u'n') // a JavaScript BigInt
            ++i;
        return i;
    }

    // --- server code, which may open anywhere ------------------------------------

    // Whether PHP or ASP code opens at `i`: "<?" (but not an XML declaration's
    // "<?xml") or "<%".
    bool serverOpensAt(int i) const {
        // "<?xml" (in any case) is excluded, so text() lexes an XML declaration as a Declaration.
        // Requires i < m_n.
        if (m_p[i] != u'<')
            return false;
        const char16_t next = at(i + 1);
        return next == u'%' || (next == u'?' && !matchesCi(i + 2, u"xml"));
    }

    // The delimiter's length decides how much is marked. "<%=", "<%@", "<%#" and "<%:" are 3,
    // "<?php" in any case is 5, "<?=" is 3, and bare "<?" or "<%" is 2. serverInner resets so no
    // comment or string is open at the start.
    void openServer() {
        int length = 2;
        if (m_p[m_i + 1] == u'%') {
            const char16_t c = at(m_i + 2);
            if (c == u'=' || c == u'@' || c == u'#' || c == u':')
                length = 3;
            m_st.server = Server::Asp;
        } else {
            if (matchesCi(m_i + 2, u"php"))
                length = 5;
            else if (at(m_i + 2) == u'=')
                length = 3;
            m_st.server = Server::Php;
        }
        m_st.serverInner = Inner::Code;
        mark(m_i, m_i + length, Kind::Delimiter);
        m_i += length;
    }

    // Resumes a block comment or string left open by an earlier line before scanning code. Opening
    // a comment or string returns at once, so run() dispatches back here and the switch continues
    // it on the same line.
    void php() {
        switch (m_st.serverInner) {
        case Inner::BlockComment:
            return blockComment(m_st.serverInner, false);
        case Inner::StringDq:
            return phpString(u'"');
        case Inner::StringSq:
            return phpString(u'\'');
        default:
            break;
        }
        while (m_i < m_n) {
            const char16_t c = m_p[m_i];
            const char16_t next = at(m_i + 1);
            // "?>" closes PHP only where this loop sees it, that is in code or a line comment, not
            // inside a block comment or string.
            if (c == u'?' && next == u'>') {
                mark(m_i, m_i + 2, Kind::Delimiter);
                m_i += 2;
                m_st.server = Server::None;
                return;
            }
            if (c == u'/' && next == u'*') {
                mark(m_i, m_i + 2, Kind::Comment);
                m_i += 2;
                m_st.serverInner = Inner::BlockComment;
                return;
            }
            // "#[" starts a PHP attribute, not a comment, so it is excluded.
            if ((c == u'/' && next == u'/') || (c == u'#' && next != u'[')) {
                // A line comment ends at the line's end or where the code does.
                const int from = m_i;
                // A line comment stops before "?>" so the next pass still finds and marks the
                // closing delimiter.
                while (m_i < m_n && !(m_p[m_i] == u'?' && at(m_i + 1) == u'>'))
                    ++m_i;
                mark(from, m_i, Kind::Comment);
                continue;
            }
            if (c == u'"' || c == u'\'') {
                mark(m_i, m_i + 1, Kind::String);
                ++m_i;
                m_st.serverInner = c == u'"' ? Inner::StringDq : Inner::StringSq;
                return;
            }
            if (c == u'$' && isIdentStart(next)) {
                const int from = m_i;
                m_i = skipIdent(m_i + 1);
                mark(from, m_i, Kind::Variable);
                continue;
            }
            // The word is consumed whether or not it is a keyword; only keywords are marked. Words
            // over 16 characters are never keywords.
            if (isIdentStart(c)) {
                const int from = m_i;
                m_i = skipIdent(m_i);
                std::array<char16_t, 16> buffer;
                if (phpKeywords().count(lowered(from, m_i, buffer)))
                    mark(from, m_i, Kind::Keyword);
                continue;
            }
            if (isDigit(c) || (c == u'.' && isDigit(next))) {
                const int from = m_i;
                m_i = skipNumber(m_i);
                mark(from, m_i, Kind::Number);
                continue;
            }
            // Operators and punctuation are skipped unmarked.
            ++m_i;
        }
    }

    // A PHP string goes on over lines; a double-quoted one shows its variables.
    void phpString(char16_t quote) {
        // `from` starts at m_i, so a string continued from an earlier line is marked from the
        // line's start. serverInner stays StringDq or StringSq until the closing quote, and
        // endOfLine leaves it alone while server code is open, so PHP strings span lines.
        int from = m_i;
        while (m_i < m_n) {
            const char16_t c = m_p[m_i];
            if (c == u'\\') {
                // An escape skips the backslash and the next character. A backslash at the very
                // end can push m_i one past the line, which the clamp after the loop undoes.
                m_i += 2;
                continue;
            }
            if (c == quote) {
                ++m_i;
                mark(from, m_i, Kind::String);
                m_st.serverInner = Inner::Code;
                return;
            }
            // Interpolation inside double quotes: "a $b c" marks `"a ` as String, `$b` as
            // Variable, then resumes the String.
            if (quote == u'"' && c == u'$' && isIdentStart(at(m_i + 1))) {
                mark(from, m_i, Kind::String);
                from = m_i;
                m_i = skipIdent(m_i + 1);
                mark(from, m_i, Kind::Variable);
                from = m_i;
                continue;
            }
            ++m_i;
        }
        m_i = m_n;
        mark(from, m_n, Kind::String);
    }

    // ASP pages are VBScript: strings and "'" comments end with the line, and
    // "%>" ends the code wherever it stands.
    void asp() {
        // Nothing of ASP code but the open delimiter itself carries to the next line.
        while (m_i < m_n) {
            const char16_t c = m_p[m_i];
            if (c == u'%' && at(m_i + 1) == u'>') {
                mark(m_i, m_i + 2, Kind::Delimiter);
                m_i += 2;
                m_st.server = Server::None;
                return;
            }
            if (c == u'"') {
                // The string ends at its closing quote, at the line's end, or just before "%>",
                // which is left for the next iteration.
                const int from = m_i++;
                while (m_i < m_n) {
                    if (m_p[m_i] == u'"') {
                        // "" stands for one quote inside the string.
                        if (at(m_i + 1) != u'"') {
                            ++m_i;
                            break;
                        }
                        m_i += 2;
                        continue;
                    }
                    if (m_p[m_i] == u'%' && at(m_i + 1) == u'>')
                        break;
                    ++m_i;
                }
                mark(from, m_i, Kind::String);
                continue;
            }
            if (c == u'\'') {
                aspComment();
                continue;
            }
            if (isIdentStart(c)) {
                const int from = m_i;
                m_i = skipIdent(m_i);
                std::array<char16_t, 16> buffer;
                const std::u16string_view word = lowered(from, m_i, buffer);
                // "Rem" in any case begins a comment; m_i goes back to the word's start so the
                // comment span includes it.
                if (word == u"rem") {
                    m_i = from;
                    aspComment();
                } else if (aspKeywords().count(word)) {
                    mark(from, m_i, Kind::Keyword);
                }
                continue;
            }
            if (isDigit(c)) {
                const int from = m_i;
                m_i = skipNumber(m_i);
                mark(from, m_i, Kind::Number);
                continue;
            }
            ++m_i;
        }
    }

    // A comment ends at the line's end, or just before "%>" so the delimiter is still recognised.
    void aspComment() {
        const int from = m_i;
        while (m_i < m_n && !(m_p[m_i] == u'%' && at(m_i + 1) == u'>'))
            ++m_i;
        mark(from, m_i, Kind::Comment);
    }

    // --- markup ---------------------------------------------------------------------

    void html() {
        // Every case returns a handler; the switch covers all Html values.
        switch (m_st.html) {
        case Html::Text:
            return text();
        case Html::Comment:
            return htmlComment();
        case Html::Declaration:
            return declaration();
        case Html::ValueDq:
            return value(u'"');
        case Html::ValueSq:
            return value(u'\'');
        case Html::Tag:
        case Html::AfterEquals:
            return tag();
        }
    }

    // "&name;", "&#123;" or "&#x7B;" at `i`: its end, or -1.
    int entityEnd(int i) const {
        // Only a terminated reference counts. Example: "&amp;" with '&' at i scans letters to the
        // ';' at i+4 and returns i+5; "&#x7B;" takes hex digits; "& " and "&#;" give -1.
        int j = i + 1;
        if (at(j) == u'#') {
            ++j;
            const bool hex = lower(at(j)) == u'x';
            if (hex)
                ++j;
            const int digits = j;
            while (j < m_n && (hex ? isHexDigit(m_p[j]) : isDigit(m_p[j])))
                ++j;
            if (j == digits)
                return -1;
        } else {
            if (!isLetter(at(j)))
                return -1;
            while (j < m_n && (isLetter(m_p[j]) || isDigit(m_p[j])))
                ++j;
        }
        return at(j) == u';' ? j + 1 : -1;
    }

    int nameEnd(int i) const {
        while (i < m_n && isNameChar(m_p[i]))
            ++i;
        return i;
    }

    // Plain text is not marked; only entities and the start of a tag, comment, declaration or
    // server code are acted on.
    void text() {
        while (m_i < m_n) {
            const char16_t c = m_p[m_i];
            if (c == u'&') {
                const int end = entityEnd(m_i);
                if (end > 0) {
                    mark(m_i, end, Kind::Entity);
                    m_i = end;
                } else {
                    ++m_i;
                }
                continue;
            }
            if (c != u'<') {
                ++m_i;
                continue;
            }
            if (serverOpensAt(m_i))
                return openServer();
            const char16_t next = at(m_i + 1);
            // "<!--" opens a comment that may run over many lines; htmlComment resumes it.
            if (next == u'!' && at(m_i + 2) == u'-' && at(m_i + 3) == u'-') {
                mark(m_i, m_i + 4, Kind::Comment);
                m_i += 4;
                m_st.html = Html::Comment;
                return;
            }
            // Any other "<!" (such as a doctype) or "<?" that is not server code, like "<?xml", is
            // a declaration up to ">".
            if (next == u'!' || next == u'?') {
                mark(m_i, m_i + 2, Kind::Declaration);
                m_i += 2;
                m_st.html = Html::Declaration;
                return;
            }
            const bool end = next == u'/';
            const int name = m_i + (end ? 2 : 1);
            // A '<' not followed by a letter, as in "a < b", is ordinary text.
            if (!isLetter(at(name))) {
                ++m_i;
                continue;
            }
            const int nameTo = nameEnd(name);
            // The span covers "<" or "</" together with the name.
            mark(m_i, nameTo, Kind::Tag);
            if (!end) {
                // Only start tags arm the embedding, with an exact name length so "<scripts" does
                // not match; the language itself begins at the tag's ">", in endTag.
                if (nameTo - name == 6 && matchesCi(name, u"script"))
                    m_st.embed = Embed::ScriptTag;
                else if (nameTo - name == 5 && matchesCi(name, u"style"))
                    m_st.embed = Embed::StyleTag;
            }
            m_i = nameTo;
            m_st.html = Html::Tag;
            return;
        }
    }

    void htmlComment() { markedUntil(u"-->", Kind::Comment); }

    void declaration() { markedUntil(u">", Kind::Declaration); }

    // A comment or declaration up to and with `end`, as `kind`; server code
    // inside it is still server code.
    void markedUntil(std::u16string_view end, Kind kind) {
        // Each comparison is cut to what is left of the line, so a delimiter split across lines is
        // not found. The html state stays Comment or Declaration until `end` appears. Server code
        // inside is opened and, once it closes, this resumes.
        const int from = m_i;
        const int length = int(end.size());
        while (m_i < m_n) {
            if (std::u16string_view(m_p + m_i, std::min(length, m_n - m_i)) == end) {
                m_i += length;
                mark(from, m_i, kind);
                m_st.html = Html::Text;
                return;
            }
            if (serverOpensAt(m_i)) {
                mark(from, m_i, kind);
                return openServer();
            }
            ++m_i;
        }
        mark(from, m_n, kind);
    }

    // The tag's end: the text after a <style> or <script> start tag is the
    // language it names.
    void endTag(int length) {
        // Serves ">" and "/>" alike. After an armed <style> or <script> start tag, the embedded
        // language's state is reset, so leftovers from an earlier element do not carry in.
        mark(m_i, m_i + length, Kind::Tag);
        m_i += length;
        m_st.html = Html::Text;
        if (m_st.embed == Embed::ScriptTag) {
            m_st.embed = Embed::Script;
            m_st.inner = Inner::Code;
            m_st.regexOk = true;
        } else if (m_st.embed == Embed::StyleTag) {
            m_st.embed = Embed::Style;
            m_st.inner = Inner::Code;
            m_st.part = CssPart::Selector;
            m_st.depth = 0;
            m_st.atPrelude = false;
        }
    }

    // Inside a tag, after its name: attributes and their values, up to ">".
    void tag() {
        // Each iteration consumes at least one character or returns, because every case that stops
        // the attribute scan below is handled first.
        while (m_i < m_n) {
            const char16_t c = m_p[m_i];
            if (isSpace(c)) {
                ++m_i;
                continue;
            }
            if (c == u'>')
                return endTag(1);
            if (c == u'/' && at(m_i + 1) == u'>')
                return endTag(2);
            if (serverOpensAt(m_i))
                return openServer();
            // An unquoted value runs to white space, ">" or server code. A quoted one hands over
            // to value(), which may span lines.
            if (m_st.html == Html::AfterEquals) {
                if (c == u'"' || c == u'\'') {
                    mark(m_i, m_i + 1, Kind::Value);
                    ++m_i;
                    m_st.html = c == u'"' ? Html::ValueDq : Html::ValueSq;
                    return;
                }
                const int from = m_i;
                while (m_i < m_n && !isSpace(m_p[m_i]) && m_p[m_i] != u'>' && !serverOpensAt(m_i))
                    ++m_i;
                mark(from, m_i, Kind::Value);
                m_st.html = Html::Tag;
                continue;
            }
            if (c == u'=') {
                ++m_i;
                m_st.html = Html::AfterEquals;
                continue;
            }
            const int from = m_i;
            while (m_i < m_n) {
                const char16_t d = m_p[m_i];
                if (isSpace(d) || d == u'=' || d == u'>' || (d == u'/' && at(m_i + 1) == u'>') ||
                    serverOpensAt(m_i))
                    break;
                ++m_i;
            }
            mark(from, m_i, Kind::Attribute);
        }
    }

    // A quoted attribute value; server code may stand inside it.
    void value(char16_t quote) {
        // A quote or server code ends the value. With server code, html stays ValueDq or ValueSq,
        // so after the code closes the value resumes. Entities inside are split out as their own
        // spans.
        int from = m_i;
        while (m_i < m_n) {
            const char16_t c = m_p[m_i];
            if (c == quote) {
                ++m_i;
                mark(from, m_i, Kind::Value);
                m_st.html = Html::Tag;
                return;
            }
            if (serverOpensAt(m_i)) {
                mark(from, m_i, Kind::Value);
                return openServer();
            }
            if (c == u'&') {
                const int end = entityEnd(m_i);
                if (end > 0) {
                    mark(from, m_i, Kind::Value);
                    mark(m_i, end, Kind::Entity);
                    m_i = from = end;
                    continue;
                }
            }
            ++m_i;
        }
        mark(from, m_n, Kind::Value);
    }

    // --- style sheets and scripts ------------------------------------------------------

    // Whether the element's end tag ("</style" or "</script") is at `i`: it ends
    // the element wherever it stands, in a comment or a string too.
    bool elementEndsAt(int i) const {
        // Only called in Style or Script, where the name follows embed. The name must end there,
        // so "</scripts" does not end a script. Requires i < m_n.
        if (m_p[i] != u'<' || at(i + 1) != u'/')
            return false;
        const std::u16string_view name = m_st.embed == Embed::Style ? u"style" : u"script";
        return matchesCi(i + 2, name) && !isNameChar(at(i + 2 + int(name.size())));
    }

    void endElement() {
        // 7 is the length of "</style" and 8 of "</script". The ">" and anything before it are
        // left to tag(), because html becomes Tag.
        const int length = m_st.embed == Embed::Style ? 7 : 8;
        mark(m_i, m_i + length, Kind::Tag);
        m_i += length;
        m_st.embed = Embed::None;
        m_st.inner = Inner::Code;
        m_st.html = Html::Tag;
    }

    // At "<": the element's end or server code; true when it was one of them.
    bool leaveAt() {
        if (serverOpensAt(m_i)) {
            openServer();
            return true;
        }
        if (elementEndsAt(m_i)) {
            endElement();
            return true;
        }
        return false;
    }

    // A comment up to "*/", in a style sheet, script or PHP code (`embedded`:
    // the first two, where the element's end tag ends it too).
    void blockComment(Inner& inner, bool embedded) {
        // `inner` is a reference so PHP's serverInner and the style sheet or script's inner share
        // this code. For PHP, `embedded` is false, so "</script>" or "<?" inside a PHP comment is
        // just comment text.
        const int from = m_i;
        while (m_i < m_n) {
            if (m_p[m_i] == u'*' && at(m_i + 1) == u'/') {
                m_i += 2;
                mark(from, m_i, Kind::Comment);
                inner = Inner::Code;
                return;
            }
            if (embedded && m_p[m_i] == u'<' && (serverOpensAt(m_i) || elementEndsAt(m_i))) {
                mark(from, m_i, Kind::Comment);
                // When server code opens here, inner stays BlockComment, so the comment resumes
                // after the code closes. When the element ends, endElement clears inner.
                leaveAt();
                return;
            }
            ++m_i;
        }
        mark(from, m_n, Kind::Comment);
    }

    // A string of a style sheet or script, up to its closing quote.
    void embeddedString(char16_t quote) {
        // regexOk turns false after a closing quote, because a "/" right after a string divides. A
        // trailing backslash may push m_i past the end, which the clamp after the loop undoes.
        const int from = m_i;
        while (m_i < m_n) {
            const char16_t c = m_p[m_i];
            if (c == u'\\') {
                m_i += 2;
                continue;
            }
            if (c == quote) {
                ++m_i;
                mark(from, m_i, Kind::String);
                m_st.inner = Inner::Code;
                m_st.regexOk = false;
                return;
            }
            if (c == u'<' && (serverOpensAt(m_i) || elementEndsAt(m_i))) {
                mark(from, m_i, Kind::String);
                leaveAt();
                return;
            }
            ++m_i;
        }
        m_i = m_n;
        mark(from, m_n, Kind::String);
    }

    // inner stays LineComment until endOfLine resets it, or until leaveAt ends the element.
    void lineComment() {
        const int from = m_i;
        while (m_i < m_n) {
            if (m_p[m_i] == u'<' && (serverOpensAt(m_i) || elementEndsAt(m_i))) {
                mark(from, m_i, Kind::Comment);
                leaveAt();
                return;
            }
            ++m_i;
        }
        mark(from, m_n, Kind::Comment);
    }

    // Opens a comment or string of a style sheet or script at `m_i`; false when
    // none starts there.
    bool openInner(bool script) {
        const char16_t c = m_p[m_i];
        const char16_t next = at(m_i + 1);
        if (c == u'/' && next == u'*') {
            mark(m_i, m_i + 2, Kind::Comment);
            m_i += 2;
            m_st.inner = Inner::BlockComment;
            return true;
        }
        if (script && c == u'/' && next == u'/') {
            mark(m_i, m_i + 2, Kind::Comment);
            m_i += 2;
            m_st.inner = Inner::LineComment;
            return true;
        }
        if (c == u'"' || c == u'\'' || (script && c == u'`')) {
            mark(m_i, m_i + 1, Kind::String);
            ++m_i;
            m_st.inner = c == u'"'    ? Inner::StringDq
                         : c == u'\'' ? Inner::StringSq
                                      : Inner::Template;
            return true;
        }
        return false;
    }

    // Finishes a comment or string left open on an earlier line, or one just
    // opened; false when in code.
    bool continueInner() {
        switch (m_st.inner) {
        case Inner::BlockComment:
            blockComment(m_st.inner, true);
            return true;
        case Inner::StringDq:
            embeddedString(u'"');
            return true;
        case Inner::StringSq:
            embeddedString(u'\'');
            return true;
        case Inner::Template:
            embeddedString(u'`');
            return true;
        case Inner::LineComment:
            lineComment();
            return true;
        case Inner::Code:
            break;
        }
        return false;
    }

    // The '<' test comes before openInner, so "</style>" or server code ends even a stretch where
    // a string or comment might have begun. A '<' that is neither is skipped.
    void css() {
        if (continueInner())
            return;
        while (m_i < m_n) {
            const char16_t c = m_p[m_i];
            if (c == u'<') {
                if (leaveAt())
                    return;
                ++m_i;
                continue;
            }
            if (openInner(false))
                return;
            if (isSpace(c)) {
                ++m_i;
                continue;
            }
            switch (m_st.part) {
            case CssPart::Selector:
                cssSelector(c);
                break;
            case CssPart::Property:
                cssProperty(c);
                break;
            case CssPart::Value:
                cssValue(c);
                break;
            }
        }
    }

    // Tracks the rule structure. "@media screen {" sets atPrelude, then "{" raises depth while
    // part stays Selector. "a {" enters Property. A "}" at Selector level closes one nesting
    // block. A non-nesting rule such as "@font-face {" goes straight to properties. "@import ...;"
    // is ended by ";".
    void cssSelector(char16_t c) {
        if (c == u'@') {
            const int from = m_i++;
            while (m_i < m_n && (isIdentChar(m_p[m_i]) || m_p[m_i] == u'-'))
                ++m_i;
            mark(from, m_i, Kind::AtRule);
            std::array<char16_t, 16> buffer;
            if (nestingAtRules().count(lowered(from + 1, m_i, buffer)))
                m_st.atPrelude = true;
            return;
        }
        if (c == u'{') {
            ++m_i;
            if (m_st.atPrelude) {
                // Depth has two bits, so deeper nesting counts as 3; the extra closing braces then
                // stop at 0.
                m_st.depth = std::min(m_st.depth + 1, 3u);
                m_st.atPrelude = false;
            } else {
                m_st.part = CssPart::Property;
            }
            return;
        }
        if (c == u'}') {
            ++m_i;
            if (m_st.depth > 0)
                --m_st.depth;
            return;
        }
        if (c == u';') {
            ++m_i;
            m_st.atPrelude = false;
            return;
        }
        // Inside an at-rule's prelude, such as "screen and (min-width: 10em)", characters are
        // skipped one by one without marking.
        if (c == u',' || m_st.atPrelude) {
            ++m_i;
            return;
        }
        const int from = m_i;
        while (m_i < m_n) {
            const char16_t d = m_p[m_i];
            if (isSpace(d) || d == u'{' || d == u'}' || d == u',' || d == u';' || d == u'<' ||
                d == u'"' || d == u'\'' || (d == u'/' && at(m_i + 1) == u'*'))
                break;
            ++m_i;
        }
        // Guard so the loop always advances even if no selector character was taken.
        if (m_i == from)
            ++m_i;
        else
            mark(from, m_i, Kind::Selector);
    }

    // ':' moves to the value and '}' ends the rule. A property name is marked; any other
    // character, such as a stray ';', is skipped.
    void cssProperty(char16_t c) {
        if (c == u':') {
            ++m_i;
            m_st.part = CssPart::Value;
            return;
        }
        if (c == u'}') {
            ++m_i;
            m_st.part = CssPart::Selector;
            return;
        }
        const int from = m_i;
        while (m_i < m_n && (isIdentChar(m_p[m_i]) || m_p[m_i] == u'-'))
            ++m_i;
        if (m_i == from)
            ++m_i;
        else
            mark(from, m_i, Kind::Property);
    }

    // Within a value: ";" returns to properties and "}" ends the rule. "!important" is a Keyword
    // and "#a0b0c0" a Number. Numbers take units and '%', so "-1.5em" and "50%" are one span each.
    // Plain words such as "red" are consumed unmarked.
    void cssValue(char16_t c) {
        const char16_t next = at(m_i + 1);
        if (c == u';') {
            ++m_i;
            m_st.part = CssPart::Property;
            return;
        }
        if (c == u'}') {
            ++m_i;
            m_st.part = CssPart::Selector;
            return;
        }
        const int from = m_i;
        if (c == u'!' && isLetter(next)) {
            m_i = skipIdent(m_i + 1);
            mark(from, m_i, Kind::Keyword);
            return;
        }
        if (c == u'#' && isHexDigit(next)) {
            m_i = skipIdent(m_i + 1);
            mark(from, m_i, Kind::Number);
            return;
        }
        if (isDigit(c) || ((c == u'.' || c == u'-' || c == u'+') && isDigit(next))) {
            ++m_i;
            while (m_i < m_n && (isDigit(m_p[m_i]) || m_p[m_i] == u'.' || isLetter(m_p[m_i]) ||
                                 m_p[m_i] == u'%'))
                ++m_i;
            mark(from, m_i, Kind::Number);
            return;
        }
        if (isIdentStart(c) || c == u'-') {
            while (m_i < m_n && (isIdentChar(m_p[m_i]) || m_p[m_i] == u'-'))
                ++m_i;
            return;
        }
        ++m_i;
    }

    // A regular expression literal at `i` that ends on this line: its end
    // with the flags, or -1.
    int regexEnd(int i) const {
        // Scans to the closing '/' outside a class, skipping escapes, so in "/a[/]b/gi" the
        // bracketed '/' does not end it and the end falls after "gi". An element end tag or the
        // line's end gives -1, and the "/" is then lexed as division.
        bool inClass = false;
        for (int j = i + 1; j < m_n; ++j) {
            const char16_t c = m_p[j];
            if (c == u'\\') {
                ++j;
            } else if (c == u'[') {
                inClass = true;
            } else if (c == u']') {
                inClass = false;
            } else if (c == u'<' && elementEndsAt(j)) {
                return -1;
            } else if (c == u'/' && !inClass) {
                ++j;
                while (j < m_n && isLetter(m_p[j]))
                    ++j;
                return j;
            }
        }
        return -1;
    }

    // regexOk records whether an operand may start. Names, numbers, strings, ')' and ']' end an
    // operand, and most other punctuation starts one. So in "x = /ab/g" the '/' opens a regex,
    // while in "a / b" it divides.
    void js() {
        if (continueInner())
            return;
        while (m_i < m_n) {
            const char16_t c = m_p[m_i];
            const char16_t next = at(m_i + 1);
            if (c == u'<') {
                if (leaveAt())
                    return;
                ++m_i;
                // A '<' that is not an exit is a comparison, after which an operand, and so a
                // regular expression, may follow.
                m_st.regexOk = true;
                continue;
            }
            if (isSpace(c)) {
                ++m_i;
                continue;
            }
            if (c == u'/' && next != u'/' && next != u'*') {
                const int end = m_st.regexOk ? regexEnd(m_i) : -1;
                if (end > 0) {
                    mark(m_i, end, Kind::String);
                    m_i = end;
                    m_st.regexOk = false;
                } else {
                    ++m_i;
                    // A "/" that cannot be a regex here divides, and after an operator an operand
                    // may start.
                    m_st.regexOk = true;
                }
                continue;
            }
            if (openInner(true))
                return;
            // '$' counts as an identifier character in JavaScript. Keywords are matched in the
            // line's own case.
            if (isIdentStart(c) || c == u'$') {
                const int from = m_i;
                ++m_i;
                while (m_i < m_n && (isIdentChar(m_p[m_i]) || m_p[m_i] == u'$'))
                    ++m_i;
                const std::u16string_view word = view(from, m_i);
                if (jsKeywords().count(word)) {
                    mark(from, m_i, Kind::Keyword);
                    m_st.regexOk = jsExpressionKeywords().count(word) > 0;
                } else {
                    m_st.regexOk = false;
                }
                continue;
            }
            if (isDigit(c) || (c == u'.' && isDigit(next))) {
                const int from = m_i;
                m_i = skipNumber(m_i);
                mark(from, m_i, Kind::Number);
                m_st.regexOk = false;
                continue;
            }
            ++m_i;
            // ')' and ']' close an operand, so a following "/" divides. '}', ';' and operators
            // allow a regex.
            m_st.regexOk = c != u')' && c != u']';
        }
    }

    // What cannot go on over a line break ends with it.
    void endOfLine() {
        // While server code is open nothing changes: PHP comments and strings span lines, and ASP
        // keeps no inner state. Otherwise a "//" comment ends with its line, and a quoted string
        // ends too unless the line's last character is a backslash. Block comments and templates
        // carry on.
        const bool continued = m_n > 0 && m_p[m_n - 1] == u'\\';
        if (m_st.server == Server::None) {
            if (m_st.inner == Inner::LineComment)
                m_st.inner = Inner::Code;
            if ((m_st.inner == Inner::StringDq || m_st.inner == Inner::StringSq) && !continued)
                m_st.inner = Inner::Code;
        }
    }
};

} // namespace

Language detectLanguage(QStringView head) {
    qsizetype i = 0;
    const qsizetype n = head.size();
    // Comments before the first statement: a line comment is a script's.
    for (;;) {
        while (i < n && (isSpace(head[i].unicode()) || head[i] == QChar(0xFEFF)))
            ++i;
        const QStringView rest = head.mid(i);
        if (rest.startsWith(u"//"))
            return Language::JavaScript;
        if (!rest.startsWith(u"/*"))
            break;
        const qsizetype end = head.indexOf(u"*/", i + 2);
        if (end < 0)
            return Language::Html;
        i = end + 2;
    }
    const QStringView rest = head.mid(i);
    if (rest.isEmpty() || rest.startsWith(u'<'))
        return Language::Html;
    // '@' starts a style sheet; a brace, bracket, parenthesis, '!' or quote starts a script.
    if (rest.startsWith(u'@'))
        return Language::Css;
    if (rest.startsWith(u'{') || rest.startsWith(u'[') || rest.startsWith(u'(') ||
        rest.startsWith(u'!') || rest.startsWith(u'"') || rest.startsWith(u'\''))
        return Language::JavaScript;
    // A style sheet: a selector, "{", then a property and ":" (or an empty rule).
    const qsizetype brace = rest.indexOf(u'{');
    // The brace must come after some text and within the first 200 characters. Example: "h1, .nav
    // > a:hover {" passes the character test, while "Hello. World {" fails on ". ".
    if (brace > 0 && brace < 200) {
        // Selectors: names, classes, ids, pseudo-classes and combinators; no
        // sentence ("word. Word").
        const QStringView prelude = rest.left(brace);
        bool selector = !prelude.contains(u". ");
        for (const QChar c : prelude) {
            const char16_t u = c.unicode();
            if (!(isIdentChar(u) || u == u' ' || u == u'\t' || u == u'.' || u == u'#' ||
                  u == u':' || u == u',' || u == u'>' || u == u'*' || u == u'+' || u == u'~' ||
                  u == u'-' || u == u'[' || u == u']')) {
                selector = false;
                break;
            }
        }
        if (selector) {
            const QStringView body = rest.mid(brace + 1).trimmed();
            qsizetype k = 0;
            while (k < body.size() && (isIdentChar(body[k].unicode()) || body[k] == u'-'))
                ++k;
            // The body must open with "}" or with a name followed by ':'. In "a { color: red }"
            // the name "color" is followed by ": red", so the text is CSS.
            if (body.startsWith(u'}') || (k > 0 && body.mid(k).trimmed().startsWith(u':')))
                return Language::Css;
        }
    }
    // A script: a statement keyword, or a name that is called or assigned.
    qsizetype k = 0;
    // The first word may hold '$' and dots, so "document.write(" is one word followed by '('.
    // That, or "x = 1", counts as a script; "x == y" does not.
    while (k < rest.size() &&
           (isIdentChar(rest[k].unicode()) || rest[k] == u'$' || rest[k] == u'.'))
        ++k;
    const std::u16string_view word(reinterpret_cast<const char16_t*>(rest.utf16()), size_t(k));
    static const Words statements = {u"function", u"var",   u"let", u"const", u"import", u"export",
                                     u"class",    u"async", u"if",  u"for",   u"while",  u"return"};
    if (statements.count(word))
        return Language::JavaScript;
    const QStringView after = rest.mid(k).trimmed();
    if (k > 0 && (after.startsWith(u'(') || (after.startsWith(u'=') && !after.startsWith(u"=="))))
        return Language::JavaScript;
    return Language::Html;
}

// Only the embedding differs. HTML starts in markup text (packed 32768), CSS in a style sheet's
// selectors (32816), and JavaScript in script code with regexOk true (32832).
int startState(Language language) {
    State state;
    if (language == Language::Css)
        state.embed = Embed::Style;
    else if (language == Language::JavaScript)
        state.embed = Embed::Script;
    return state.pack();
}

// Pass the value returned for the previous line, or startState for the first. Span positions are
// offsets within this line. Spans are appended to `spans`, and the first may merge into its last
// element if that element has the same kind and ends where the new span begins.
int lexLine(QStringView line, int state, std::vector<Span>* spans) {
    return Lexer(line, State::unpack(state), spans).run().pack();
}

} // namespace taviro::PageSyntax
