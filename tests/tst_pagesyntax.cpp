// The page lexer: which stretches of a page get which colour, line by line,
// with the state at each line's end carrying comments, strings, style sheets,
// scripts and server code over to the next.

#include "PageSyntax.h"

#include <QtTest>

using namespace taviro;
using PageSyntax::Kind;

// Registers the language type with Qt's meta-type system, which
// `QTest::addColumn<PageSyntax::Language>` and `QFETCH` need before a data row can carry it.
Q_DECLARE_METATYPE(taviro::PageSyntax::Language)

namespace {

// Gives the name each kind has in the expected strings. Any value that no case matches falls out
// of the switch and prints "?", so an unexpected kind shows up as a mismatch in the comparison.
QString kindName(Kind kind) {
    switch (kind) {
    case Kind::Tag:
        return QStringLiteral("Tag");
    case Kind::Attribute:
        return QStringLiteral("Attribute");
    case Kind::Value:
        return QStringLiteral("Value");
    case Kind::Comment:
        return QStringLiteral("Comment");
    case Kind::Entity:
        return QStringLiteral("Entity");
    case Kind::Declaration:
        return QStringLiteral("Declaration");
    case Kind::Selector:
        return QStringLiteral("Selector");
    case Kind::Property:
        return QStringLiteral("Property");
    case Kind::AtRule:
        return QStringLiteral("AtRule");
    case Kind::Keyword:
        return QStringLiteral("Keyword");
    case Kind::String:
        return QStringLiteral("String");
    case Kind::Number:
        return QStringLiteral("Number");
    case Kind::Variable:
        return QStringLiteral("Variable");
    case Kind::Delimiter:
        return QStringLiteral("Delimiter");
    }
    return QStringLiteral("?");
}

// Each line's coloured stretches as "Kind(text)", one string per line, the
// lines lexed in order from the start of a page in `language`.
QStringList lex(const QStringList& lines,
                PageSyntax::Language language = PageSyntax::Language::Html) {
    QStringList out;
    // The state is threaded through the lines: each `lexLine` call starts from the value the
    // previous line returned. The first line starts from the language's start state.
    int state = PageSyntax::startState(language);
    for (const QString& line : lines) {
        std::vector<PageSyntax::Span> spans;
        state = PageSyntax::lexLine(line, state, &spans);
        QStringList shown;
        // Holds where the previous span stopped, so a span that starts before it is caught as
        // overlapping or out of order.
        int end = 0;
        // Spans are shown in the order `lexLine` gives them. A bad span replaces the whole result
        // with one message string, so the caller's comparison fails and shows the offending line.
        for (const PageSyntax::Span& span : spans) {
            // In order, not overlapping, within the line.
            if (span.start < end || span.length <= 0 || span.start + span.length > line.size())
                return {QStringLiteral("bad span at %1 in: %2").arg(span.start).arg(line)};
            end = span.start + span.length;
            // For example, a Tag span at 0 with length 2 on `<p class` renders as "Tag(<p)". Text
            // that no span covers, such as spaces and plain words, doesn't appear at all.
            shown << kindName(span.kind) + u'(' + line.mid(span.start, span.length) + u')';
        }
        // A line with no spans still adds an empty string, so the output always has exactly one
        // entry per input line.
        out << shown.join(u' ');
    }
    return out;
}

} // namespace

// QTest runs the private slots as test functions. Each `_data` slot fills the rows that the slot
// of the same name without the suffix fetches.
class PageSyntaxTest : public QObject {
    Q_OBJECT
private slots:
    void linesOfAPage_data();
    void linesOfAPage();
    void languageFromTheContent_data();
    void languageFromTheContent();
    void stateOnlyDependsOnTheLineAndTheStateBefore();
};

// Each row lexes its lines from the HTML start state and lists the rendering expected for each
// line.
void PageSyntaxTest::linesOfAPage_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("tag, attributes, values, entities")
        << QStringList{"<p class=\"x\" id='y' hidden>a &amp; b &#160; &#xA0; &nbsp c</p>"}
        << QStringList{"Tag(<p) Attribute(class) Value(\"x\") Attribute(id) Value('y') "
                       "Attribute(hidden) Tag(>) Entity(&amp;) Entity(&#160;) Entity(&#xA0;) "
                       "Tag(</p>)"};
    // The "a " before the comment gets no span. Lines two and three are wholly Comment because the
    // state at the end of each line carries the open comment, even over `<b>` and `&amp;`.
    QTest::newRow("comment closed three lines later")
        << QStringList{"a <!-- one <b>", "two", "three &amp;", "four --> <i>&lt;"}
        << QStringList{"Comment(<!-- one <b>)", "Comment(two)", "Comment(three &amp;)",
                       "Comment(four -->) Tag(<i>) Entity(&lt;)"};
    // The expected spans require that a `/` after `=` starts a String span reaching `/g`, while
    // each `/` in `a / 2 / 3` gets no span, leaving only the numbers.
    QTest::newRow("script closed three lines later")
        << QStringList{"<script type=\"module\">var a = 1; /* c", "d */ if (a < 2)",
                       "  x = /re+\\//g; y = a / 2 / 3;", "'s'</script><p>"}
        << QStringList{"Tag(<script) Attribute(type) Value(\"module\") Tag(>) Keyword(var) "
                       "Number(1) Comment(/* c)",
                       "Comment(d */) Keyword(if) Number(2)",
                       "String(/re+\\//g) Number(2) Number(3)", "String('s') Tag(</script><p>)"};
    // The first line comment ends with its line, so the next line starts in script code. On the
    // second line the comment stops before `</script>`, and the " d" after it gets no span.
    QTest::newRow("script line comment ends with its line")
        << QStringList{"<script>// it's \"", "b = 'c' // </script> d"}
        << QStringList{"Tag(<script>) Comment(// it's \")",
                       "String('c') Comment(// ) Tag(</script>)"};
    // `</script>` ends the script even inside an open string, so the String span covers only the
    // opening quote.
    QTest::newRow("script ends inside a string")
        << QStringList{"<script>s = \"</script><b>\";"}
        << QStringList{"Tag(<script>) String(\") Tag(</script><b>)"};
    QTest::newRow("template string over lines")
        << QStringList{"<script>t = `a", "b` + \"c", "d\";</script>"}
        << QStringList{"Tag(<script>) String(`a)", "String(b`) String(\"c)",
                       "String(\";) Tag(</script>)"};
    // Inside `@media`, the rule on the next line still renders as selectors and properties. The
    // `}` inside the comment on the fourth line doesn't close anything, and the comment carries
    // over to the fifth line.
    QTest::newRow("style sheet with an at-rule block")
        << QStringList{"<style media=\"screen\">", "@media print {",
                       "  a.x:hover, #m > li { color: #fff; margin: 0 -2px !important }",
                       "} p { font: 12px/1.5 \"Times\" } /* }", "*/ </style>"}
        << QStringList{"Tag(<style) Attribute(media) Value(\"screen\") Tag(>)", "AtRule(@media)",
                       "Selector(a.x:hover) Selector(#m) Selector(>) Selector(li) "
                       "Property(color) Number(#fff) Property(margin) Number(0) Number(-2px) "
                       "Keyword(!important)",
                       "Selector(p) Property(font) Number(12px) Number(1.5) String(\"Times\") "
                       "Comment(/* })",
                       "Comment(*/) Tag(</style>)"};
    // Server code inside a quoted value splits the Value into pieces around the delimiters, and
    // the entity inside the value keeps its own span.
    QTest::newRow("PHP inside an attribute value")
        << QStringList{"<a href=\"<?php echo $url ?>?a=1&amp;b\">link</a>"}
        << QStringList{"Tag(<a) Attribute(href) Value(\") Delimiter(<?php) Keyword(echo) "
                       "Variable($url) Delimiter(?>) Value(?a=1) Entity(&amp;) Value(b\") "
                       "Tag(>) Tag(</a>)"};
    // Short tags `<?` and echo tags `<?=` both count as PHP delimiters, even in the middle of a
    // tag's attributes.
    QTest::newRow("PHP in a tag, short tags, echo tags")
        << QStringList{"<div <? if ($x) { ?>class=\"on\"<? } ?>><?= $n + 1 ?></div>"}
        << QStringList{"Tag(<div) Delimiter(<?) Keyword(if) Variable($x) Delimiter(?>) "
                       "Attribute(class) Value(\"on\") Delimiter(<?) Delimiter(?>) Tag(>) "
                       "Delimiter(<?=) Variable($n) Number(1) Delimiter(?>) Tag(</div>)"};
    // `$name` inside the double-quoted string gets a Variable span. The `?>` inside the block
    // comment doesn't leave PHP, but the `?>` after the `#` comment does, so `after` gets no span.
    QTest::newRow("PHP string and comment over lines")
        << QStringList{"<?php $s = \"one $name", "two\"; /* ?> still", "PHP */ # note ?>after",
                       "<b>"}
        << QStringList{"Delimiter(<?php) Variable($s) String(\"one ) Variable($name)",
                       "String(two\") Comment(/* ?> still)",
                       "Comment(PHP */) Comment(# note ) Delimiter(?>)", "Tag(<b>)"};
    QTest::newRow("PHP inside a script string")
        << QStringList{"<script>var u = \"<?= json_encode($u) ?>/x\";</script>"}
        << QStringList{"Tag(<script>) Keyword(var) String(\") Delimiter(<?=) Variable($u) "
                       "Delimiter(?>) String(/x\") Tag(</script>)"};
    // The doubled quote stays inside one String. The `'` comment runs up to `%>` but not past it.
    // On the third line, `%><%` renders as a single Delimiter span.
    QTest::newRow("ASP, VBScript and its quotes")
        << QStringList{"<% Dim x : x = \"a\"\"b\" ' note %><p>", "<%= x + 1 %>",
                       "<%@ Language=\"VBScript\" %><% REM a %>"}
        << QStringList{"Delimiter(<%) Keyword(Dim) String(\"a\"\"b\") Comment(' note ) "
                       "Delimiter(%>) Tag(<p>)",
                       "Delimiter(<%=) Number(1) Delimiter(%>)",
                       "Delimiter(<%@) String(\"VBScript\") Delimiter(%><%) Comment(REM a ) "
                       "Delimiter(%>)"};
    QTest::newRow("ASP inside an attribute value")
        << QStringList{"<input value=\"<%= Request(\"q\") %>\">"}
        << QStringList{"Tag(<input) Attribute(value) Value(\") Delimiter(<%=) Keyword(Request) "
                       "String(\"q\") Delimiter(%>) Value(\") Tag(>)"};
    // `<?xml` is kept apart from the PHP short tag `<?` and becomes one Declaration span covering
    // the whole line.
    QTest::newRow("declarations are no server code")
        << QStringList{"<?xml version=\"1.0\"?>", "<!DOCTYPE html>"}
        << QStringList{"Declaration(<?xml version=\"1.0\"?>)", "Declaration(<!DOCTYPE html>)"};
    // The tag carries over lines, including a value still open after `width=`. After `>` on the
    // last line, `x < y` gets no span, since `<` followed by a space starts no tag.
    QTest::newRow("tag over lines, unquoted value")
        << QStringList{"<img src=a.png", "  alt=\"x", "y\" width=", "10>x < y"}
        << QStringList{"Tag(<img) Attribute(src) Value(a.png)", "Attribute(alt) Value(\"x)",
                       "Value(y\") Attribute(width)", "Value(10) Tag(>)"};
}

// Compares line by line first, so a failure names the first line that differs, then compares the
// counts.
void PageSyntaxTest::linesOfAPage() {
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    const QStringList actual = lex(lines);
    // Stops at the shorter list so neither index runs past its end; the size check below catches
    // extra or missing lines.
    for (int i = 0; i < std::min(actual.size(), expected.size()); ++i)
        QCOMPARE(actual[i], expected[i]);
    QCOMPARE(actual.size(), expected.size());
}

// Each row gives a page head for `detectLanguage`, the language it must yield, one line lexed from
// that language's start state, and the rendering expected for that line.
void PageSyntaxTest::languageFromTheContent_data() {
    QTest::addColumn<QString>("head");
    QTest::addColumn<PageSyntax::Language>("language");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("spans");

    using L = PageSyntax::Language;
    // In HTML, a line shaped like a style rule gets no spans.
    QTest::newRow("markup") << "<!DOCTYPE html><p>" << L::Html << "a { b: c }"
                            << "";
    // A byte order mark and leading spaces before `<?php` still give Html.
    QTest::newRow("PHP page") << "\uFEFF  <?php echo 1; ?>" << L::Html << "<?php echo 1; ?>"
                              << "Delimiter(<?php) Keyword(echo) Number(1) Delimiter(?>)";
    // Braces and colons in ordinary text don't make it a style sheet.
    QTest::newRow("plain text") << "Hello world. Prices {see: below}" << L::Html << "x"
                                << "";
    QTest::newRow("style sheet") << "body {\n  color: red;\n}" << L::Css << "p { color: red }"
                                 << "Selector(p) Property(color)";
    QTest::newRow("style sheet after a comment") << "/* site */\n.a,.b{}" << L::Css << "a:hover{}"
                                                 << "Selector(a:hover)";
    QTest::newRow("style sheet with an import") << "@import url(a.css);" << L::Css << "@import"
                                                << "AtRule(@import)";
    QTest::newRow("script") << "function f() {}" << L::JavaScript << "var a = 'x' < 2"
                            << "Keyword(var) String('x') Number(2)";
    // In JavaScript, `a<b>c` gets no spans: `<b>` isn't taken as a tag there.
    QTest::newRow("script calling") << "$(function () {" << L::JavaScript << "a<b>c"
                                    << "";
    QTest::newRow("script after a line comment")
        << "// setup\nwindow.x = 1;" << L::JavaScript << "if (x)"
        << "Keyword(if)";
    // JSON is reported as JavaScript, whose lexer gives its keys String spans.
    QTest::newRow("JSON") << "{\"a\": [1, 2]}" << L::JavaScript << "{\"a\": 1}"
                          << "String(\"a\") Number(1)";
}

// An empty expected span string works because `lex` turns a spanless line into one empty string,
// giving a one-element list.
void PageSyntaxTest::languageFromTheContent() {
    QFETCH(QString, head);
    QFETCH(PageSyntax::Language, language);
    QFETCH(QString, firstLine);
    QFETCH(QString, spans);
    QCOMPARE(PageSyntax::detectLanguage(head), language);
    QCOMPARE(lex({firstLine}, language), QStringList{spans});
}

// A page's end-of-line states chained through any split into lines give the
// same states as the lexer finds line by line: nothing is kept between calls
// besides the state. Checked on a page of every construct above, lexed once
// whole and once with every line lexed twice (as an edit that re-lexes it does).
void PageSyntaxTest::stateOnlyDependsOnTheLineAndTheStateBefore() {
    // Every line ends inside a different construct: a comment, a style sheet, a script comment, a
    // template string, a PHP string.
    const QStringList page = {"<?xml version=\"1.0\"?><!-- a",
                              "b --><style>p{color:",
                              "red}</style><script>/*",
                              "*/ var s = `x",
                              "y`;</script>",
                              "<a href=\"<?php echo '?>",
                              "'; ?>\">&amp;</a><% x %>"};
    int state = PageSyntax::startState(PageSyntax::Language::Html);
    std::vector<int> states;
    for (const QString& line : page) {
        // Called without a span vector; the second pass checks that asking for spans gives the
        // same state.
        state = PageSyntax::lexLine(line, state);
        states.push_back(state);
    }
    state = PageSyntax::startState(PageSyntax::Language::Html);
    for (qsizetype i = 0; i < page.size(); ++i) {
        std::vector<PageSyntax::Span> first, second;
        // The same line is lexed twice from the same state, as a re-lex after an edit would do,
        // and both results must match each other and the first pass.
        const int once = PageSyntax::lexLine(page[i], state, &first);
        const int twice = PageSyntax::lexLine(page[i], state, &second);
        QCOMPARE(once, twice);
        QVERIFY(first == second);
        QCOMPARE(once, states[size_t(i)]);
        // End states are never negative, at least for the lines of this page.
        QVERIFY(once >= 0);
        state = once;
    }
    // Every line ends somewhere else than where it began: each construct
    // really did carry over.
    QVERIFY(std::adjacent_find(states.begin(), states.end()) == states.end());
}

// No `QApplication` is created, so the lexer runs here without one.
QTEST_APPLESS_MAIN(PageSyntaxTest)
#include "tst_pagesyntax.moc"
