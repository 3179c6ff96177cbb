// The View menu: the line-number gutter beside the text, and the two switches
// remembered in the user's settings.

#include "Application.h"
#include "LineNumbers.h"
#include "MainForm.h"
#include "Prefs.h"
#include "RichEdit.h"
#include "RsRegistry.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"
#include "UserInput.h"

#include <QAction>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;

namespace {

QString readView(const QString& value) {
    TRsRegistry reg;
    reg.BaseKey = TMainForm::PreferencesKey;
    reg.TargetKey = QStringLiteral("view");
    reg.TargetValue = value;
    return reg.ReadString();
}

void writeView(const QString& value, const QString& text) {
    TRsRegistry reg;
    reg.BaseKey = TMainForm::PreferencesKey;
    reg.TargetKey = QStringLiteral("view");
    reg.TargetValue = value;
    reg.WriteString(text);
}

// Where the first row of `line` (1 for the first) is in the text area.
int rowTop(TRichEdit* edit, int line) {
    return edit->cursorRect(QTextCursor(edit->document()->findBlockByNumber(line - 1))).top();
}

QList<int> lineNumbers(const QList<TLineNumbers::Number>& shown) {
    QList<int> out;
    for (const TLineNumbers::Number& n : shown)
        out << n.line;
    return out;
}

} // namespace

class ViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = "Taviro"; }
    void init() { Prefs::clear(); }
    void cleanup() { Prefs::clear(); }
    void wrappedLineIsNumberedOnce();
    void numbersStayBesideTheirLines();
    void gutterFollowsTheSwitchAndTheFont();
    void newPageIsLaidOutBesideItsGutter_data();
    void newPageIsLaidOutBesideItsGutter();
    void switchesAreRemembered_data();
    void switchesAreRemembered();
    void switchStoredBeforeAnyFontStartsQuietly();
    void unreadableStoreLeavesTheSwitchesOn();
};

void ViewTest::wrappedLineIsNumberedOnce() {
    TMainForm form;
    form.resize(570, 505);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TRichEdit* edit = form.RichEdit1;
    const QString longLine = QStringLiteral("word ").repeated(80);
    edit->replaceText("first\n" + longLine + "\nthird\nfourth");
    QTextCursor caret(edit->document()->findBlockByNumber(2));
    edit->setTextCursor(caret);
    QCoreApplication::processEvents();

    QList<TLineNumbers::Number> shown = form.LineNumbers->shownNumbers();
    QCOMPARE(lineNumbers(shown), (QList<int>{1, 2, 3, 4}));
    const int row = shown[0].rect.height();
    QVERIFY(row > 0);
    // Line 2 wraps over several rows and is numbered on the first of them;
    // line 3's number stands on its own first row, beside its text.
    QVERIFY(edit->cursorRect(QTextCursor(edit->document()->findBlockByNumber(1))).top() <
            rowTop(edit, 3) - 2 * row);
    for (const TLineNumbers::Number& n : shown)
        QCOMPARE(n.rect.top(), rowTop(edit, n.line));
    // Only the caret's line is marked.
    for (const TLineNumbers::Number& n : shown)
        QCOMPARE(n.current, n.line == 3);

    // Without wrap every line is one row.
    form.WordWrap1Click();
    QCoreApplication::processEvents();
    shown = form.LineNumbers->shownNumbers();
    QCOMPARE(lineNumbers(shown), (QList<int>{1, 2, 3, 4}));
    QCOMPARE(shown[2].rect.top() - shown[1].rect.top(), row);
    for (const TLineNumbers::Number& n : shown)
        QCOMPARE(n.rect.top(), rowTop(edit, n.line));
}

void ViewTest::numbersStayBesideTheirLines() {
    TMainForm form;
    form.resize(570, 505);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TRichEdit* edit = form.RichEdit1;
    QStringList lines;
    for (int i = 1; i <= 400; ++i)
        lines << QStringLiteral("line %1%2")
                     .arg(i)
                     .arg(i % 9 == 0 ? QString(" x").repeated(200) : QString());
    edit->replaceText(lines.join('\n'));
    edit->verticalScrollBar()->setValue(150);
    QCoreApplication::processEvents();

    const QList<TLineNumbers::Number> shown = form.LineNumbers->shownNumbers();
    QVERIFY(!shown.isEmpty());
    // The first number is the line at the top of the view, and each stands
    // beside its line's first row however the lines above it wrapped.
    QCOMPARE(shown.first().line, edit->cursorForPosition(QPoint(0, 0)).blockNumber() + 1);
    for (const TLineNumbers::Number& n : shown)
        QCOMPARE(n.rect.top(), rowTop(edit, n.line));
    for (qsizetype i = 1; i < shown.size(); ++i)
        QCOMPARE(shown[i].line, shown[i - 1].line + 1);
    // The gutter is wide enough for "400" in its font, and sits right against
    // the text.
    QVERIFY(form.LineNumbers->width() > QFontMetrics(edit->font()).horizontalAdvance("400"));
    QCOMPARE(form.LineNumbers->geometry().right() + 1, edit->viewport()->geometry().left());
}

// A page with another count of lines than the one before gets a gutter of
// another width; its text is laid out at the width of the text area beside it.
void ViewTest::newPageIsLaidOutBesideItsGutter_data() {
    QTest::addColumn<int>("linesBefore");
    QTest::addColumn<int>("linesAfter");
    QTest::addColumn<bool>("numbers");
    QTest::newRow("wider") << 5 << 20000 << true;
    QTest::newRow("narrower") << 20000 << 5 << true;
    QTest::newRow("no gutter") << 5 << 20000 << false;
}

void ViewTest::newPageIsLaidOutBesideItsGutter() {
    QFETCH(int, linesBefore);
    QFETCH(int, linesAfter);
    QFETCH(bool, numbers);
    TMainForm form;
    form.resize(570, 505);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.LineNumbers1->setChecked(numbers);
    TRichEdit* edit = form.RichEdit1;
    QVERIFY(edit->lineWrapMode() == QPlainTextEdit::WidgetWidth);
    const auto page = [](int lines) {
        return QStringLiteral("word ").repeated(300) + QStringLiteral("\nline").repeated(lines - 1);
    };
    edit->replaceText(page(linesBefore));
    QCoreApplication::processEvents();
    edit->replaceText(page(linesAfter));
    QCoreApplication::processEvents();

    const int textWidth = edit->viewport()->width();
    if (numbers) {
        QCOMPARE(form.LineNumbers->geometry().right() + 1, edit->viewport()->geometry().left());
        QVERIFY(form.LineNumbers->width() >
                QFontMetrics(edit->font()).horizontalAdvance(QString::number(linesAfter)));
    } else {
        QVERIFY(!form.LineNumbers->isVisible());
    }
    const qreal margin = edit->document()->documentMargin();
    const QTextLayout* first = edit->document()->firstBlock().layout();
    QVERIFY(first->lineCount() > 1);
    for (int i = 0; i < first->lineCount(); ++i) {
        QCOMPARE(first->lineAt(i).width(), textWidth - 2 * margin);
        QVERIFY(first->lineAt(i).naturalTextWidth() <= textWidth);
    }
    QCOMPARE(edit->horizontalScrollBar()->maximum(), 0);
}

void ViewTest::gutterFollowsTheSwitchAndTheFont() {
    ScriptedPrompts prompts;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TRichEdit* edit = form.RichEdit1;
    QVERIFY(form.LineNumbers1->isChecked());
    QVERIFY(form.LineNumbers->isVisible());
    QCOMPARE(form.LineNumbers->font(), edit->font());
    const int textLeft = edit->viewport()->geometry().left();
    QVERIFY(textLeft >= form.LineNumbers->width());

    trigger(form, "LineNumbers1");
    QVERIFY(!form.LineNumbers1->isChecked());
    QVERIFY(!form.LineNumbers->isVisible());
    // The text takes the room back.
    QCOMPARE(edit->viewport()->geometry().left(), textLeft - form.LineNumbers->sizeHint().width());

    trigger(form, "LineNumbers1");
    QVERIFY(form.LineNumbers->isVisible());
    QCOMPARE(edit->viewport()->geometry().left(), textLeft);

    // The editor's font, as the stored preferences set it at start-up.
    QFont larger = edit->font();
    larger.setPixelSize(30);
    edit->setFont(larger);
    QCOMPARE(form.LineNumbers->font().pixelSize(), 30);
    QVERIFY(edit->viewport()->geometry().left() > textLeft);
    QCOMPARE(form.LineNumbers->geometry().right() + 1, edit->viewport()->geometry().left());
    QVERIFY(prompts.boxes.isEmpty());
}

// What is stored, what the next start shows; then what the switches store.
void ViewTest::switchesAreRemembered_data() {
    QTest::addColumn<QString>("lineNumbers"); // "-" stores nothing
    QTest::addColumn<QString>("syntaxColours");
    QTest::addColumn<bool>("numbersOn");
    QTest::addColumn<bool>("coloursOn");
    QTest::newRow("nothing stored: both on") << "-"
                                             << "-" << true << true;
    QTest::newRow("numbers off") << "0"
                                 << "1" << false << true;
    QTest::newRow("colours off") << "1"
                                 << "0" << true << false;
    QTest::newRow("both off") << "0"
                              << "0" << false << false;
    QTest::newRow("anything but 0 is on") << "yes"
                                          << "" << true << true;
}

void ViewTest::switchesAreRemembered() {
    QFETCH(QString, lineNumbers);
    QFETCH(QString, syntaxColours);
    QFETCH(bool, numbersOn);
    QFETCH(bool, coloursOn);
    // Font preferences stored too, as after any Font command.
    Prefs::write("font", "");
    Prefs::write("size", "10");
    if (lineNumbers != "-")
        writeView("lineNumbers", lineNumbers);
    if (syntaxColours != "-")
        writeView("syntaxColours", syntaxColours);

    ScriptedPrompts prompts;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.LineNumbers1->isChecked(), numbersOn);
    QCOMPARE(form.SyntaxColours1->isChecked(), coloursOn);
    QCOMPARE(form.LineNumbers->isVisible(), numbersOn);

    trigger(form, "LineNumbers1");
    QCOMPARE(readView("lineNumbers"), numbersOn ? QString("0") : QString("1"));
    trigger(form, "SyntaxColours1");
    QCOMPARE(readView("syntaxColours"), coloursOn ? QString("0") : QString("1"));
    // Beside the font preferences, which stay as they were.
    QCOMPARE(Prefs::read("size"), QString("10"));
    QVERIFY(prompts.boxes.isEmpty());
}

// A switch turned before the Font command ever stored anything: the next start
// has no font preferences to read, and says nothing about them.
void ViewTest::switchStoredBeforeAnyFontStartsQuietly() {
    ScriptedPrompts prompts;
    {
        TMainForm form;
        trigger(form, "LineNumbers1");
    }
    QCOMPARE(readView("lineNumbers"), QString("0"));

    WorkDir dir;
    writeBytes(dir.file("page.htm"), "<p>text</p>");
    TMainForm form({"page.htm"});
    form.show();
    QVERIFY(prompts.boxes.isEmpty());
    QCOMPARE(form.RichEdit1->documentText(), QString("<p>text</p>"));
    QCOMPARE(form.RichEdit1->font().pixelSize(), 13);
    QVERIFY(!form.LineNumbers1->isChecked());
    QVERIFY(form.SyntaxColours1->isChecked());
}

// A store that cannot be read is reported once, by the font preferences; the
// switches stay on and start-up goes on to the page.
void ViewTest::unreadableStoreLeavesTheSwitchesOn() {
    QDir().mkpath(QFileInfo(Prefs::file()).path());
    writeBytes(Prefs::file(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\n");
    WorkDir dir;
    writeBytes(dir.file("page.htm"), "x");
    ScriptedPrompts prompts;
    TMainForm form({"page.htm"});
    form.show();
    QCOMPARE(prompts.errors().size(), 1);
    QVERIFY(form.LineNumbers1->isChecked());
    QVERIFY(form.SyntaxColours1->isChecked());
    QCOMPARE(form.RichEdit1->documentText(), QString("x"));
    // Turning a switch still works; storing it fails with the store's message.
    trigger(form, "LineNumbers1");
    QVERIFY(!form.LineNumbers->isVisible());
    QCOMPARE(prompts.errors().size(), 2);
}

TAVIRO_TEST_MAIN(ViewTest)
#include "tst_view.moc"
