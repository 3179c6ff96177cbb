// Syntax colours in the editor: they are drawn, never part of the text, follow
// edits over lines, leave the Font command's colours alone, and go onto paper.

#include "Application.h"
#include "MainForm.h"
#include "PageHighlighter.h"
#include "RichEdit.h"
#include "TestMain.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

using namespace taviro;
using taviro::PageSyntax::Kind;

namespace {

QColor colourOf(Kind kind) {
    return TPageHighlighter::format(kind).foreground().color();
}

// The colour the screen gives the character at `column` of line `line`, or an
// invalid colour when it has none of the highlighter's.
QColor shownColour(const TRichEdit* edit, int line, int column) {
    const QTextBlock block = edit->document()->findBlockByNumber(line);
    if (!block.isValid() || !block.layout())
        return QColor();
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (column >= range.start && column < range.start + range.length)
            return range.format.foreground().color();
    }
    return QColor();
}

// Whether any character of the document carries a colour of its own.
bool documentHasColours(const QTextDocument* doc) {
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush))
                return true;
        }
    }
    return false;
}

QString kindName(int kind) {
    return kind < 0 ? QStringLiteral("none") : QString::number(kind);
}

} // namespace

class HighlighterTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = "Taviro"; }
    void init();
    void cleanup() { m_form.reset(); }
    void coloursAreNeverText();
    void statesFollowTheLines_data();
    void statesFollowTheLines();
    void typingRecoloursTheLinesBelow();
    void editReadsOnlyUntilTheStateSettles();
    void fontColourShowsOverSyntaxColour();
    void switchTakesColoursAwayAndBack();
    void pausedReadingWaitsForTheResume();
    void printedCopyCarriesTheColours();

private:
    TRichEdit* edit() const { return m_form->RichEdit1; }
    void setPage(const QString& text) {
        edit()->replaceText(text);
        QCoreApplication::processEvents();
        edit()->viewport()->repaint();
    }
    std::unique_ptr<TMainForm> m_form;
};

void HighlighterTest::init() {
    m_form = std::make_unique<TMainForm>();
    m_form->resize(570, 505);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(m_form->SyntaxColours1->isChecked());
    QVERIFY(edit()->syntaxColours());
}

void HighlighterTest::coloursAreNeverText() {
    setPage("<p class=\"x\">a &amp; b</p>\n<!-- note -->");
    QCOMPARE(shownColour(edit(), 0, 0), colourOf(Kind::Tag));
    QCOMPARE(shownColour(edit(), 0, 3), colourOf(Kind::Attribute));
    QCOMPARE(shownColour(edit(), 0, 9), colourOf(Kind::Value));
    QCOMPARE(shownColour(edit(), 0, 15), colourOf(Kind::Entity));
    QCOMPARE(shownColour(edit(), 1, 5), colourOf(Kind::Comment));
    // Not in the document: nothing to save, to undo, or to mark modified.
    QVERIFY(!documentHasColours(edit()->document()));
    QVERIFY(!edit()->Modified());
    QCOMPARE(edit()->document()->availableUndoSteps(), 0);
    // Copied text carries no colour either.
    edit()->selectAll();
    edit()->copy();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied && copied->hasHtml());
    QVERIFY2(!copied->html().contains("color:"), qPrintable(copied->html()));
}

// Each row: a page, and for a few characters (line, column) the kind of
// colour shown there (-1: plain text).
void HighlighterTest::statesFollowTheLines_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QList<int>>("probes"); // line, column, kind; ...

    const auto k = [](Kind kind) { return int(kind); };
    QTest::newRow("comment closed three lines later")
        << "<p>\n<!-- one\ntwo <b>\nthree\nfour -->\n<i>"
        << QList<int>{0, 0, k(Kind::Tag),     2, 4, k(Kind::Comment), 3, 0, k(Kind::Comment),
                      4, 6, k(Kind::Comment), 5, 0, k(Kind::Tag)};
    QTest::newRow("script closed three lines later")
        << "<script>\nvar a = 'x';\n\n</script>\n<b>"
        << QList<int>{1, 0, k(Kind::Keyword), 1, 8, k(Kind::String),
                      3, 0, k(Kind::Tag),     4, 0, k(Kind::Tag)};
    QTest::newRow("style sheet over lines")
        << "<style>\np {\n  color: red;\n}\n</style>\ntext"
        << QList<int>{1, 0, k(Kind::Selector), 2, 2, k(Kind::Property), 5, 0, -1};
    QTest::newRow("PHP inside an attribute value")
        << "<a href=\"<?php echo $url; ?>\">x</a>"
        << QList<int>{0, 9,  k(Kind::Delimiter), 0, 15, k(Kind::Keyword),
                      0, 20, k(Kind::Variable),  0, 30, -1};
    QTest::newRow("ASP over lines")
        << "<%\nDim a\n%>\n<p>"
        << QList<int>{1, 0, k(Kind::Keyword), 2, 0, k(Kind::Delimiter), 3, 0, k(Kind::Tag)};
}

void HighlighterTest::statesFollowTheLines() {
    QFETCH(QString, page);
    QFETCH(QList<int>, probes);
    setPage(page);
    for (int i = 0; i + 2 < probes.size(); i += 3) {
        const QColor shown = shownColour(edit(), probes[i], probes[i + 1]);
        const QColor expected = probes[i + 2] < 0 ? QColor() : colourOf(Kind(probes[i + 2]));
        QVERIFY2(shown == expected, qPrintable(QStringLiteral("line %1 column %2: expected %3")
                                                   .arg(probes[i])
                                                   .arg(probes[i + 1])
                                                   .arg(kindName(probes[i + 2]))));
    }
}

// Opening a comment colours the lines below it as comment at once, and closing
// it gives them back their own colours.
void HighlighterTest::typingRecoloursTheLinesBelow() {
    setPage("<p>\n<b>\n<i>\n<u>");
    QCOMPARE(shownColour(edit(), 2, 0), colourOf(Kind::Tag));
    QTextCursor cursor(edit()->document());
    edit()->setTextCursor(cursor);
    QTest::keyClicks(edit(), "<!--");
    QCOMPARE(shownColour(edit(), 2, 0), colourOf(Kind::Comment));
    QCOMPARE(shownColour(edit(), 3, 1), colourOf(Kind::Comment));
    cursor.movePosition(QTextCursor::End);
    edit()->setTextCursor(cursor);
    QTest::keyClicks(edit(), "-->");
    QCOMPARE(shownColour(edit(), 3, 4), colourOf(Kind::Comment));
    // A line that ends the comment earlier frees the lines after it.
    cursor.setPosition(edit()->document()->findBlockByNumber(1).position());
    edit()->setTextCursor(cursor);
    QTest::keyClicks(edit(), "-->");
    QCOMPARE(shownColour(edit(), 2, 0), colourOf(Kind::Tag));
    QCOMPARE(shownColour(edit(), 3, 0), colourOf(Kind::Tag));
    QVERIFY(!documentHasColours(edit()->document()));
}

// Typing in a line reads the states of the lines after it only as long as
// they change: the lines above, and those below once a line ends as it did,
// are not read again. A state no lexer writes marks lines that were not.
void HighlighterTest::editReadsOnlyUntilTheStateSettles() {
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("<p>line %1</p>").arg(i);
    setPage(lines.join('\n'));
    QTextDocument* doc = edit()->document();
    constexpr int kUnread = 1 << 29;
    const auto mark = [doc](int line) { doc->findBlockByNumber(line).setUserState(kUnread); };
    const auto state = [doc](int line) { return doc->findBlockByNumber(line).userState(); };
    QTRY_VERIFY(state(199) >= 0);
    const int plain = state(5);
    mark(3);
    mark(6);
    mark(150);

    // Text that leaves line 5 in the state it was in, at each key.
    QTextCursor cursor(doc->findBlockByNumber(5));
    cursor.movePosition(QTextCursor::EndOfBlock);
    edit()->setTextCursor(cursor);
    QTest::keyClicks(edit(), " more &amp; text");
    QCoreApplication::processEvents();
    QCOMPARE(state(5), plain);
    QCOMPARE(state(3), kUnread);
    QCOMPARE(state(6), kUnread);
    QCOMPARE(state(150), kUnread);

    // A comment left open changes every line's state after it, to the end.
    mark(6);
    QTest::keyClicks(edit(), "<!--");
    QTRY_VERIFY(state(150) != kUnread);
    QVERIFY(state(6) != kUnread);
    QCOMPARE(state(3), kUnread);
    QVERIFY(state(150) != plain);
}

void HighlighterTest::fontColourShowsOverSyntaxColour() {
    setPage("<p class=\"x\">text</p>");
    QCOMPARE(shownColour(edit(), 0, 4), colourOf(Kind::Attribute));
    QTextCursor cursor(edit()->document());
    cursor.setPosition(3);
    cursor.setPosition(8, QTextCursor::KeepAnchor);
    edit()->setTextCursor(cursor);
    QTextCharFormat red;
    red.setForeground(QColor(Qt::red));
    edit()->applyFormatting(red);
    edit()->viewport()->repaint();
    // The chosen colour is the text's own: the highlighter draws none over it.
    for (int column = 3; column < 8; ++column)
        QCOMPARE(shownColour(edit(), 0, column), QColor());
    QCOMPARE(shownColour(edit(), 0, 0), colourOf(Kind::Tag));
    QCOMPARE(shownColour(edit(), 0, 9), colourOf(Kind::Value));
}

void HighlighterTest::switchTakesColoursAwayAndBack() {
    setPage("<p>\n<!-- a -->");
    QCOMPARE(shownColour(edit(), 1, 0), colourOf(Kind::Comment));
    m_form->SyntaxColours1->trigger();
    QVERIFY(!edit()->syntaxColours());
    for (QTextBlock block = edit()->document()->begin(); block.isValid(); block = block.next())
        QVERIFY(block.layout()->formats().isEmpty());
    // Typing while off colours nothing.
    QTest::keyClicks(edit(), "<b>");
    QCOMPARE(shownColour(edit(), 0, 0), QColor());
    m_form->SyntaxColours1->trigger();
    QVERIFY(edit()->syntaxColours());
    QCOMPARE(shownColour(edit(), 0, 0), colourOf(Kind::Tag));
    QCOMPARE(shownColour(edit(), 1, 0), colourOf(Kind::Comment));
}

// While a page is opened in the background the states of the one shown are
// not read on; what is on screen is coloured all the same, and the reading
// goes on once the pause ends.
void HighlighterTest::pausedReadingWaitsForTheResume() {
    auto* colours = edit()->findChild<TPageHighlighter*>();
    QVERIFY(colours);
    edit()->pauseColours(true);
    setPage(QStringLiteral("<p class=\"a\">line &amp; more</p>\n").repeated(60000) +
            "<!-- end -->");
    QVERIFY(!colours->isComplete());
    for (int turn = 0; turn < 50; ++turn)
        QCoreApplication::processEvents();
    QVERIFY(!colours->isComplete());
    QCOMPARE(shownColour(edit(), 0, 0), colourOf(Kind::Tag));
    QCOMPARE(shownColour(edit(), 0, 3), colourOf(Kind::Attribute));
    edit()->pauseColours(false);
    QTRY_VERIFY_WITH_TIMEOUT(colours->isComplete(), 30000);
    QCOMPARE(edit()->document()->lastBlock().userState(),
             edit()->document()->findBlockByNumber(1).userState());
}

// A printed page is a copy of the document, which has no layouts of the
// screen's: the copy gets the colours as its own, the text's own colours kept.
void HighlighterTest::printedCopyCarriesTheColours() {
    setPage("<p>\n<!-- a -->");
    QTextCharFormat red;
    red.setForeground(QColor(Qt::red));
    QTextCursor cursor(edit()->document());
    cursor.setPosition(1);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    edit()->setTextCursor(cursor);
    edit()->applyFormatting(red);

    const std::unique_ptr<QTextDocument> copy(edit()->document()->clone());
    TPageHighlighter::colourAsFormats(copy.get());
    const auto colourIn = [&copy](int position) {
        QTextCursor at(copy.get());
        at.setPosition(position + 1);
        return at.charFormat().foreground().color();
    };
    QCOMPARE(colourIn(0), colourOf(Kind::Tag));
    QCOMPARE(colourIn(1), QColor(Qt::red));
    QCOMPARE(colourIn(2), colourOf(Kind::Tag));
    QCOMPARE(colourIn(5), colourOf(Kind::Comment));
    QCOMPARE(copy->toRawText(), edit()->document()->toRawText());
    // The page itself is as it was: its colours are still only drawn.
    QCOMPARE(shownColour(edit(), 1, 0), colourOf(Kind::Comment));
}

TAVIRO_TEST_MAIN(HighlighterTest)
#include "tst_highlighter.moc"
