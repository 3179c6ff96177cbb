// The edit control with a loaded page: lines behave as lines for the user, what
// leaves it (clipboard, file) has ordinary line breaks.

#include "Application.h"
#include "LongLines.h"
#include "MainForm.h"
#include "RichEdit.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <QClipboard>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;

namespace {

QString numberedLines(int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("line %1").arg(i);
    return lines.join('\n');
}

// Puts the caret at the start of line `line` (0-based) of the text.
void caretToLine(TRichEdit* edit, int line) {
    const QString text = edit->documentText();
    int pos = 0;
    for (int i = 0; i < line; ++i)
        pos = text.indexOf('\n', pos) + 1;
    QTextCursor c = edit->textCursor();
    c.setPosition(pos);
    edit->setTextCursor(c);
}

} // namespace

class RichEditTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { m_form.reset(); }
    void arrowKeysMoveLineByLine();
    void copiedLinesHaveOrdinaryBreaks();
    void tripleClickSelectsOneLine_data();
    void tripleClickSelectsOneLine();
    void editsInsideALoadedPageAreSavedExactly();
    void shiftEnterBreaksTheLine();
    void standInsAreOneCharacterEach();
    void longLineKeepsCurrentGlyphs_data();
    void longLineKeepsCurrentGlyphs();
    void chosenFontReachesTheText();
    void longLineInPartLooksAsDrawnWhole_data();
    void longLineInPartLooksAsDrawnWhole();
    void lineTooWideUnwrappedIsShownWrapped_data();
    void lineTooWideUnwrappedIsShownWrapped();

private:
    std::unique_ptr<TMainForm> m_form;
    TRichEdit* edit() const { return m_form->RichEdit1; }
};

void RichEditTest::init() {
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    edit()->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit()->replaceText(numberedLines(200));
    edit()->setFocus();
}

void RichEditTest::arrowKeysMoveLineByLine() {
    caretToLine(edit(), 0);
    for (int i = 1; i < 80; ++i) {
        QTest::keyClick(edit(), Qt::Key_Down);
        QTextCursor c = edit()->textCursor();
        c.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
        QCOMPARE(c.selectedText(), QStringLiteral("line %1").arg(i));
    }
    QTest::keyClick(edit(), Qt::Key_End);
    QTest::keyClick(edit(), Qt::Key_Up);
    QTest::keyClick(edit(), Qt::Key_Home);
    QTextCursor c = edit()->textCursor();
    c.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    QCOMPARE(c.selectedText(), QString("line 78"));
}

void RichEditTest::copiedLinesHaveOrdinaryBreaks() {
    caretToLine(edit(), 30);
    QTextCursor c = edit()->textCursor();
    const int from = c.position();
    caretToLine(edit(), 34);
    c.setPosition(from);
    c.setPosition(edit()->textCursor().position(), QTextCursor::KeepAnchor);
    edit()->setTextCursor(c);
    edit()->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("line 30\nline 31\nline 32\nline 33\n"));
}

void RichEditTest::tripleClickSelectsOneLine_data() {
    QTest::addColumn<int>("line");
    QTest::newRow("first") << 0;
    QTest::newRow("inside") << 45;
    QTest::newRow("last") << 199;
}

void RichEditTest::tripleClickSelectsOneLine() {
    QFETCH(int, line);
    caretToLine(edit(), line);
    edit()->ensureCursorVisible();
    const QPoint at = edit()->cursorRect().center() + QPoint(3, 0);
    QWidget* viewport = edit()->viewport();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QString selected = edit()->textCursor().selectedText();
    selected.replace(QChar::ParagraphSeparator, '\n').replace(QChar::LineSeparator, '\n');
    QCOMPARE(selected, QStringLiteral("line %1").arg(line) + (line < 199 ? "\n" : ""));
}

void RichEditTest::editsInsideALoadedPageAreSavedExactly() {
    WorkDir dir;
    caretToLine(edit(), 50);
    QTest::keyClick(edit(), Qt::Key_End);
    QTest::keyClick(edit(), Qt::Key_Return);
    QTest::keyClicks(edit(), "new");
    QTest::keyClick(edit(), Qt::Key_Down);
    QTest::keyClick(edit(), Qt::Key_Home);
    QTest::keyClick(edit(), Qt::Key_Backspace);
    m_form->SaveDocumentTo(dir.file("out.htm"));
    QString expected = numberedLines(200);
    expected.replace("line 50\nline 51", "line 50\nnewline 51");
    QCOMPARE(readBytes(dir.file("out.htm")), expected.replace("\n", "\r\n").toLatin1());
}

// Shift+Enter is a line break like Enter, in the file as on screen.
void RichEditTest::shiftEnterBreaksTheLine() {
    WorkDir dir;
    edit()->replaceText(QString());
    QTest::keyClicks(edit(), "a");
    QTest::keyClick(edit(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(edit(), "b");
    QCOMPARE(edit()->document()->blockCount(), 2);
    m_form->SaveDocumentTo(dir.file("out.htm"));
    QCOMPARE(readBytes(dir.file("out.htm")), QByteArray("a\r\nb"));
}

// A reserved character's stand-in and a byte escape are lone surrogates in the
// document: shown, stepped over and deleted as one character each.
void RichEditTest::standInsAreOneCharacterEach() {
    const QString page = QStringLiteral("a\u2029b") + QChar(0xDCE9) + "c\uFDD0";
    edit()->replaceText(page);
    QCOMPARE(edit()->documentText(), page);
    QCOMPARE(edit()->document()->blockCount(), 1);
    edit()->grab();
    edit()->moveCursor(QTextCursor::Start);
    for (int i = 1; i <= page.size(); ++i) {
        QTest::keyClick(edit(), Qt::Key_Right);
        QCOMPARE(edit()->textCursor().position(), i);
    }
    QTest::keyClick(edit(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(edit(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(edit(), Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(edit()->selectedText(), page.right(3));
    QTest::keyClick(edit(), Qt::Key_Backspace);
    QCOMPARE(edit()->documentText(), page.left(3));
    QTest::keyClick(edit(), Qt::Key_Backspace);
    QCOMPARE(edit()->documentText(), QString("a\u2029"));
    edit()->grab();
}

// A long line keeps its glyphs between layouts however it became long, and a
// key typed into it is shown with glyphs made anew: the caret moves on by the
// width of the character typed.
void RichEditTest::longLineKeepsCurrentGlyphs_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("loaded") << "loaded";
    QTest::newRow("pasted") << "pasted";
    QTest::newRow("typed") << "typed";
    QTest::newRow("undone") << "undone";
}

void RichEditTest::longLineKeepsCurrentGlyphs() {
    QFETCH(QString, how);
    const QString line = QStringLiteral("<a href=\"x\">word</a> ")
                             .repeated(LongLines::KeptGlyphsFrom / 20 + 10)
                             .left(LongLines::KeptGlyphsFrom + 50);
    if (how == "loaded") {
        edit()->replaceText(line + "\nshort");
    } else if (how == "pasted") {
        edit()->replaceText("\nshort");
        QGuiApplication::clipboard()->setText(line);
        edit()->moveCursor(QTextCursor::Start);
        edit()->paste();
    } else if (how == "typed") {
        edit()->replaceText(line.left(LongLines::KeptGlyphsFrom - 2) + "\nshort");
        edit()->moveCursor(QTextCursor::Start);
        edit()->moveCursor(QTextCursor::EndOfBlock);
        QTest::keyClicks(edit(), "ab");
    } else {
        edit()->replaceText(line + "\nshort");
        edit()->moveCursor(QTextCursor::Start);
        edit()->moveCursor(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTest::keyClick(edit(), Qt::Key_Delete);
        edit()->undo();
    }
    const QTextBlock block = edit()->document()->firstBlock();
    QVERIFY(block.length() > LongLines::KeptGlyphsFrom);
    QVERIFY(block.layout()->cacheEnabled());
    QVERIFY(!block.next().layout()->cacheEnabled());

    const auto caretX = [this] {
        edit()->grab();
        return edit()->cursorRect().x() + edit()->horizontalScrollBar()->value();
    };
    edit()->moveCursor(QTextCursor::Start);
    edit()->moveCursor(QTextCursor::EndOfBlock);
    const int before = caretX();
    QTest::keyClick(edit(), 'W');
    const int moved = caretX() - before;
    QVERIFY2(std::abs(moved - QFontMetrics(edit()->font()).horizontalAdvance('W')) <= 1,
             qPrintable(QString::number(moved)));
    QTest::keyClick(edit(), Qt::Key_Backspace);
    QCOMPARE(caretX(), before);
}

// The text is shown in the font chosen for the editor, however often it is
// chosen and whichever document the editor shows.
void RichEditTest::chosenFontReachesTheText() {
    QFont chosen = edit()->font();
    chosen.setPixelSize(23);
    edit()->setFont(chosen);
    for (int pass = 0; pass < 2; ++pass) {
        const QFont shown = edit()->document()->defaultFont();
        QCOMPARE(shown.family(), chosen.family());
        QCOMPARE(shown.pixelSize(), 23);
        QVERIFY(shown.styleStrategy() & QFont::PreferNoShaping);
        edit()->replaceText("<p>next page</p>");
    }
}

void RichEditTest::longLineInPartLooksAsDrawnWhole_data() {
    QTest::addColumn<QString>("middle");
    QTest::addColumn<QString>("where"); // where in the line the caret is, and so the view
    QTest::addColumn<bool>("tall");     // a taller stretch at the line's start
    // With a character beyond the basic plane, and a paragraph separator,
    // which the document holds as a stand-in.
    const QString markup =
        QStringLiteral("<div class=\"c\"><a href=\"/p/1\">Café É &amp; 😀</a>\u2029</div>");
    QTest::newRow("start") << markup << "start" << false;
    QTest::newRow("middle: a selection ending in bold") << markup << "middle" << false;
    QTest::newRow("end: a selection on past it") << markup << "end" << false;
    QTest::newRow("composing on the next line") << markup << "composing" << false;
    // Out of view, a taller stretch makes the line taller than the part.
    QTest::newRow("taller elsewhere: the caret") << markup << "caret" << true;
    QTest::newRow("taller elsewhere: a selection") << markup << "middle" << true;
    // Drawn whole by Qt: a tab's stop counts from the start of the line, and
    // right-to-left text is shown in another order than it is held.
    QTest::newRow("tabs") << QStringLiteral("<td>\tcell</td>\t") << "middle" << false;
    QTest::newRow("right to left") << QStringLiteral("שלום עולם, ") << "middle" << false;
}

// Without wrapping, a long line is drawn from the characters in view: it must
// look exactly as Qt draws the whole line, with colours, the Font command's
// format, the selection and the caret, wherever the view is, and the lines
// around it as before.
void RichEditTest::longLineInPartLooksAsDrawnWhole() {
    QFETCH(QString, middle);
    QFETCH(QString, where);
    QFETCH(bool, tall);
    QApplication::setCursorFlashTime(0); // the caret shown in every picture
    const QString line = middle.repeated(LongLines::KeptGlyphsFrom / middle.size() * 3);
    edit()->setSyntaxColours(true);
    edit()->replaceText("<p>Éé above</p>\n" + line + "\n<p>Éé below</p>\n" + line.left(500));
    const int lineStart = edit()->document()->findBlockByNumber(1).position();
    const int half = lineStart + int(line.size() / 2);
    QTextCursor c(edit()->document());
    c.setPosition(half);
    c.setPosition(half + 40, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.mergeCharFormat(bold); // as the Font command does
    if (tall) {
        c.setPosition(lineStart);
        c.setPosition(lineStart + 10, QTextCursor::KeepAnchor);
        QTextCharFormat larger;
        larger.setProperty(QTextFormat::FontPixelSize, 40);
        c.mergeCharFormat(larger);
    }
    QTextCursor caret(edit()->document());
    if (where == "start") {
        caret.setPosition(lineStart);
    } else if (where == "caret") {
        caret.setPosition(half + 20);
    } else if (where == "middle") {
        caret.setPosition(half - 300);
        caret.setPosition(half + 20, QTextCursor::KeepAnchor);
    } else if (where == "end") {
        caret.setPosition(lineStart + int(line.size()) + 3); // on the next line
        caret.setPosition(lineStart + int(line.size()) - 5, QTextCursor::KeepAnchor);
    } else {
        caret.setPosition(lineStart + int(line.size()) + 4);
    }
    edit()->setTextCursor(caret); // scrolled to show the caret
    if (where == "composing") {
        // An input method's text, its caret after the first character.
        QInputMethodEvent composing("ab", {{QInputMethodEvent::Cursor, 1, 1, QVariant()}});
        QCoreApplication::sendEvent(edit(), &composing);
    }
    QCoreApplication::processEvents();
    QVERIFY(edit()->viewport()->rect().contains(edit()->cursorRect().center()));

    edit()->setLongLinesInPart(false);
    const QImage whole = edit()->viewport()->grab().toImage();
    edit()->setLongLinesInPart(true);
    const QImage part = edit()->viewport()->grab().toImage();
    QVERIFY(!whole.isNull());
    if (part != whole) {
        whole.save(QDir::temp().filePath("longline-whole.png"));
        part.save(QDir::temp().filePath("longline-part.png"));
        QFAIL("the line drawn in part differs; both pictures are in the temporary folder");
    }
    // Something of the line was drawn at all: the picture is not blank.
    QImage blank(whole.size(), whole.format());
    blank.fill(edit()->viewport()->palette().base().color());
    QVERIFY(part != blank);
}

TAVIRO_TEST_MAIN(RichEditTest)
namespace {

// A line of markup `length` characters long.
QString markupLine(int length) {
    const QString piece = QStringLiteral("<a href=\"/p/7\" class=\"x\">Café 😀 &amp; 国</a> ");
    QString line;
    line.reserve(length + piece.size());
    while (line.size() < length)
        line += piece;
    line.truncate(length);
    return line;
}

// Whether Qt, laying `line` out unwrapped in `font`, keeps its x positions in
// order: past its reach they wrap around and the end lands before the middle.
bool laidOutInOrder(const QString& line, const QFont& font) {
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine row = layout.createLine();
    row.setLineWidth(1000);
    layout.endLayout();
    const qreal middle = row.cursorToX(line.size() / 2);
    return middle > 0 && row.naturalTextWidth() > middle;
}

} // namespace

void RichEditTest::lineTooWideUnwrappedIsShownWrapped_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("wrapped");
    // In a font of 200 pixels, 400,000 characters of markup are past Qt's
    // reach unwrapped; 30,000 are well within it.
    QTest::newRow("Word Wrap off, too wide") << "switch" << 400000 << true;
    QTest::newRow("Word Wrap off, within reach") << "switch" << 30000 << false;
    QTest::newRow("opened with wrap off") << "open" << 400000 << true;
    QTest::newRow("pasted with wrap off") << "paste" << 400000 << true;
    QTest::newRow("pasted with wrap off, within reach") << "paste" << 30000 << false;
    // 100,000 characters in 20 pixels fit; a Font of 1,000 pixels does not.
    QTest::newRow("a larger font given to a line with wrap off") << "font" << 100000 << true;
}

void RichEditTest::lineTooWideUnwrappedIsShownWrapped() {
    QFETCH(QString, how);
    QFETCH(int, length);
    QFETCH(bool, wrapped);
    QFont font = edit()->font();
    font.setPixelSize(how == "font" ? 20 : 200);
    edit()->setFont(font);
    const QString line = markupLine(length);
    if (how != "font") {
        // The fault this guards against is real for the line at hand.
        QCOMPARE(!laidOutInOrder(line, edit()->document()->defaultFont()), wrapped);
    }
    QSignalSpy kept(edit(), &TRichEdit::wrapKeptOn);

    if (how == "switch") {
        edit()->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit()->replaceText(line);
        m_form->findChild<QAction*>("WordWrap1")->trigger();
    } else if (how == "open") {
        edit()->replaceText(line);
    } else if (how == "paste") {
        edit()->replaceText(QStringLiteral("<p>"));
        edit()->moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setText(line);
        edit()->paste();
    } else if (how == "font") {
        edit()->replaceText(line);
        QCOMPARE(edit()->lineWrapMode(), QPlainTextEdit::NoWrap);
        edit()->selectAll();
        QTextCharFormat larger;
        QFont large = font;
        large.setPixelSize(1000);
        larger.setFont(large, QTextCharFormat::FontPropertiesSpecifiedOnly);
        edit()->applyFormatting(larger);
    }
    QCoreApplication::processEvents();

    QCOMPARE(edit()->lineWrapMode(),
             wrapped ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    QCOMPARE(kept.size(), wrapped ? 1 : 0);
    if (wrapped) {
        const int lineLength = how == "paste" ? length + 3 : length;
        QCOMPARE(kept.first().first().toInt(), lineLength);
        QCOMPARE(m_form->StatusLine->currentMessage(),
                 QStringLiteral("Word Wrap is on: a line of %1 characters is too long to "
                                "show unwrapped.")
                     .arg(QLocale().toString(lineLength)));
        // Shown sound: the line is in rows, each within the text area's
        // width (or one character, where a character is wider), the end's
        // caret among them.
        const QTextLayout* shown = edit()->document()->lastBlock().layout();
        QVERIFY(shown->lineCount() > 1);
        const qreal width =
            std::max<qreal>(edit()->viewport()->width(), 2 * (how == "font" ? 1000 : 200));
        for (int i = 0; i < shown->lineCount(); ++i)
            QVERIFY(shown->lineAt(i).naturalTextWidth() <= width);
        const qreal endX = shown->lineForTextPosition(lineLength).cursorToX(lineLength);
        QVERIFY(endX >= 0 && endX <= width);
    }
    // The text is the one given, whatever the wrap.
    QCOMPARE(edit()->documentText(), how == "paste" ? "<p>" + line : line);
}

#include "tst_richedit.moc"
