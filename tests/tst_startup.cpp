// Start-up: the main window as it first appears, the file named on the command
// line, and failures during start-up.

#include "Application.h"
#include "Exceptions.h"
#include "MainForm.h"
#include "PageLoad.h"
#include "Prefs.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "Startup.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <QAction>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;

// Test cases for the main window at start-up. Each case starts and ends with Prefs cleared, so no
// stored font, size or other setting leaks from one case into the next.
class Startup : public QObject {
    Q_OBJECT
private slots:
    // Set once for the whole run: the expected captions "Taviro 1.5 …" and the prompt caption
    // "Taviro" come from this title. sequenceRunsUntilMainWindowCloses clears it and expects the
    // start-up sequence to set it again.
    void initTestCase() { Application().Title = "Taviro"; }
    void init() { Prefs::clear(); }
    void cleanup() {
        Prefs::clear();
        // Some cases lower the threshold to 1024 so that a page of a few megabytes loads in the
        // background. Restoring it here keeps every other case on the original value.
        PageLoad::backgroundThreshold = m_threshold;
    }
    void commandLineFile_data();
    void commandLineFile();
    void missingFileIsShownAndWindowOpensUntitled();
    void hintsWorkAfterAFailedStartStep();
    void windowAsDesigned();
    void menuBarAsDesigned();
    void shortcutsActFromTheEditor();
    void sequenceRunsUntilMainWindowCloses();
    void failureEscapingTheSequenceIsShownAndEnds();
    void opensAtTheTopWithALargeStoredSize_data();
    void opensAtTheTopWithALargeStoredSize();
    void largePageOpensInTheShownWindow_data();
    void largePageOpensInTheShownWindow();
    void largePageThroughTheSequence();

private:
    // Read when the test object is built, before any case changes it, so cleanup always has the
    // untouched value to put back.
    const qint64 m_threshold = PageLoad::backgroundThreshold;
};

// The caption is "Taviro 1.5 " followed by the first argument exactly as typed, with no path
// clean-up. Only the first argument counts. An empty list leaves the trailing space, since the
// name part is empty.
void Startup::commandLineFile_data() {
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("caption");
    QTest::newRow("relative path kept as typed")
        << QStringList{"page.htm"} << "Taviro 1.5 page.htm";
    QTest::newRow("relative with folder")
        << QStringList{"./site/../page.htm"} << "Taviro 1.5 ./site/../page.htm";
    QTest::newRow("further arguments ignored")
        << QStringList{"page.htm", "other.htm", "-x"} << "Taviro 1.5 page.htm";
    QTest::newRow("no argument") << QStringList{} << "Taviro 1.5 ";
}

void Startup::commandLineFile() {
    QFETCH(QStringList, params);
    QFETCH(QString, caption);
    WorkDir dir;
    // "./site/../page.htm" must reach page.htm through a folder that really exists, so "site" is
    // created beside it.
    QDir(dir.path()).mkdir("site");
    // Written with CR LF. The check of documentText below expects "<html>\n</html>", so loading
    // turns CR LF into LF.
    writeBytes(dir.file("page.htm"), "<html>\r\n</html>");
    ScriptedPrompts prompts;
    TMainForm form(params);
    // Checked before and after show: the caption is already final when the constructor returns,
    // and showing the window does not change it.
    QCOMPARE(form.windowTitle(), caption);
    form.show();
    QCOMPARE(form.windowTitle(), caption);
    QVERIFY(prompts.boxes.isEmpty());
    // params.value(0) yields an empty QString for the no-argument row, matching an untitled
    // document.
    QCOMPARE(form.DocumentName(), params.value(0));
    QCOMPARE(form.RichEdit1->documentText(), params.isEmpty() ? "" : "<html>\n</html>");
    // A freshly loaded file counts as unmodified; otherwise the close below would ask to save and
    // add a prompt box.
    QVERIFY(!form.RichEdit1->Modified());
    // Clean, so closing asks nothing.
    QVERIFY(form.close());
    QVERIFY(prompts.boxes.isEmpty());
}

void Startup::missingFileIsShownAndWindowOpensUntitled() {
    WorkDir dir;
    ScriptedPrompts prompts;
    TMainForm form({"missing.htm"});
    // Shown during creation, before the window appears.
    QCOMPARE(prompts.errors(), QStringList{"Cannot open file missing.htm."});
    QCOMPARE(prompts.boxes[0].caption, QString("Taviro"));
    form.show();
    // After the failed open the window falls back to untitled: empty name, empty text, unmodified.
    QCOMPARE(form.windowTitle(), QString("Taviro 1.5 "));
    QCOMPARE(form.DocumentName(), QString());
    QCOMPARE(form.RichEdit1->documentText(), QString());
    QVERIFY(!form.RichEdit1->Modified());
}

void Startup::hintsWorkAfterAFailedStartStep() {
    WorkDir dir;
    ScriptedPrompts prompts;
    TMainForm form({"missing.htm"});
    // The hint still reaches the status line after the constructor ran into an error. Setting an
    // empty hint clears the message again.
    Application().setHint("Open an existing file");
    QCOMPARE(form.StatusLine->currentMessage(), QString("Open an existing file"));
    Application().setHint(QString());
    QCOMPARE(form.StatusLine->currentMessage(), QString());
}

void Startup::windowAsDesigned() {
    TMainForm form;
    form.show();
    // Sizes, scroll bar visibility and widget geometry are only settled once the window is
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.objectName(), QString("MainForm"));
    QCOMPARE(form.size(), QSize(570, 505));
    QCOMPARE(form.StatusLine->height(), 23);
    QCOMPARE(form.StatusLine->currentMessage(), QString());
    QCOMPARE(form.RichEdit1->font().pixelSize(), 13);
    QCOMPARE(form.RichEdit1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(form.RichEdit1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(form.RichEdit1->horizontalScrollBar()->isVisible());
    QVERIFY(form.RichEdit1->verticalScrollBar()->isVisible());
    QVERIFY(!form.RichEdit1->isReadOnly());
    // QRect::bottom() is top + height − 1, hence the + 1: the editor area ends exactly where the
    // status line starts, with no gap or overlap.
    QCOMPARE(form.centralWidget()->geometry().bottom() + 1, form.StatusLine->geometry().top());
    // The design face, or the desktop's general font where it is missing; never
    // a symbol font that fontconfig might offer for it.
    const QString family = QFontInfo(form.RichEdit1->font()).family();
    QVERIFY2(family == "Impact" ||
                 family ==
                     QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family(),
             qPrintable(family));
}

// The menu bar, item by item: caption, shortcut and hint, separators as "-".
void Startup::menuBarAsDesigned() {
    TMainForm form;
    QStringList seen;
    // Walks a menu recursively, adding two spaces of indent per level. Each item becomes
    // "objectName|text|shortcut|statusTip", with empty fields where an item has none.
    std::function<void(QMenu*, QString)> walk = [&](QMenu* menu, QString indent) {
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) {
                seen << indent + "-";
                continue;
            }
            // PortableText gives the same shortcut strings, such as "Ctrl+N", whatever the locale.
            seen << indent + a->objectName() + "|" + a->text() + "|" +
                        a->shortcut().toString(QKeySequence::PortableText) + "|" + a->statusTip();
            if (a->menu())
                walk(a->menu(), indent + "  ");
        }
    };
    // Top-level entries carry only the menu's object name and text, without the shortcut and hint
    // fields.
    for (QAction* top : form.MainMenu->actions()) {
        seen << top->menu()->objectName() + "|" + top->text();
        walk(top->menu(), "  ");
    }
    // The "Preview" entry has an empty object name: the name belongs to the submenu, not to the
    // action that opens it. That is why the check below looks up "Preview1" as a QMenu.
    const QStringList expected = {
        "FileMenu|&File",
        "  FileNewItem|&New|Ctrl+N|Create a new file",
        "  FileOpenItem|&Open...|Ctrl+O|Open an existing file",
        "  FileSaveItem|&Save|Ctrl+S|Save current file",
        "  FileSaveAsItem|Save &As...||Save current file under a new name",
        "  -",
        "  FilePrintItem|&Print|Ctrl+P|Print current file",
        "  FilePrintSetupItem|P&rint Setup...||Change printer setup",
        "  -",
        "  FileExitItem|E&xit||Exit this application",
        "EditMenu|&Edit",
        "  EditUndoItem|&Undo||Undo the last action",
        "  -",
        "  EditCutItem|Cu&t||Cut selected text to clipboard",
        "  EditCopyItem|&Copy||Copy selected item to clipboard",
        "  EditPasteItem|&Paste||Paste contents of clipboard",
        "  -",
        "  WordWrap1|&Word Wrap||Enable WordWrap",
        "  Font1|&Font||Change the Font",
        "ViewMenu|&View",
        "  LineNumbers1|&Line Numbers||Show line numbers beside the text",
        "  SyntaxColours1|&Syntax Colours||Colour the page's tags, styles and scripts",
        "SearchMenu|&Search",
        "  Find1|&Find...|Ctrl+F|Find text in the current file",
        "  Replace1|&Replace...|Ctrl+H|Replace text in the current file",
        "  FindNext1|Find &Next|F6|Find the next occurrence of the text",
        "  FindPrevious1|Find &Previous|Shift+F3|Find the previous occurrence of the text",
        "  -",
        "  GoToLine1|&Go to Line...|Ctrl+L|Go to a line by its number",
        "Net1|&Net",
        "  |Preview||Preview the page in a web browser",
        "    AsASP1|As &ASP|F2|",
        "    AsHTML1|As &HTML|F3|",
        "    AsPHP1|As &PHP|F4|",
        "  Upload1|&Upload|Ctrl+U|Upload the file to a remote server",
        "  GetFile1|&Get File|Ctrl+G|Download a file from a remote server",
        "HelpMenu|&Help",
        "  HelpContentsItem|&Manual|F1|Display the help contents screen",
        "  chkUdates|Check for updates||Check for new versions of Taviro",
        "  -",
        "  HelpAboutItem|&About...||Show program information",
    };
    QCOMPARE(seen, expected);
    QVERIFY(form.findChild<QMenu*>("Preview1"));
    // A key gives one command only.
    QStringList keys;
    // Collects shortcuts from every action the form owns, not just those reached through the menu
    // bar. A repeated key shows up as a set smaller than the list.
    for (const QAction* a : form.findChildren<QAction*>()) {
        if (!a->shortcut().isEmpty())
            keys << a->shortcut().toString(QKeySequence::PortableText);
    }
    keys.sort();
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
}

void Startup::shortcutsActFromTheEditor() {
    WorkDir dir;
    ScriptedPrompts prompts;
    TMainForm form;
    form.show();
    // The window must be active, or the key clicks would not reach the focused editor.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.RichEdit1->setFocus();
    QTest::keyClicks(form.RichEdit1, "text");

    // The document is untitled, so Ctrl+S opens a save dialog. This scripted answer names s.htm,
    // which then holds exactly the typed bytes.
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("s.htm")};
    QTest::keyClick(form.RichEdit1, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(readBytes(dir.file("s.htm")), QByteArray("text"));

    // std::nullopt answers the Open dialog as cancelled. The dialog count of two shows that Ctrl+O
    // went through a dialog after the save.
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{std::nullopt};
    QTest::keyClick(form.RichEdit1, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(prompts.dialogs.size(), 2);
    QCOMPARE(prompts.dialogs[1].kind, TFileDialog::Open);

    // The save left the document unmodified, so Ctrl+N clears it without asking. unexpected stays
    // false only if no prompt came that the script did not provide.
    QTest::keyClick(form.RichEdit1, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(form.RichEdit1->documentText(), QString());
    QCOMPARE(form.windowTitle(), QString("Taviro 1.5 "));
    QVERIFY(!prompts.unexpected);
}

void Startup::sequenceRunsUntilMainWindowCloses() {
    WorkDir dir;
    writeBytes(dir.file("page.htm"), "x");
    ScriptedPrompts prompts;
    // Cleared so that the check after the run proves RunStartupSequence sets the title itself.
    Application().Title.clear();
    QString caption;
    const int code = RunStartupSequence({"page.htm"}, [&](const QStringList& params) {
        auto form = std::make_unique<TMainForm>(params);
        // Runs on the first turn of the sequence's event loop. It records the caption, then closes
        // the window, and closing the main window ends the sequence with code 0.
        QTimer::singleShot(0, form.get(), [&caption, f = form.get()] {
            caption = f->windowTitle();
            f->close();
        });
        return form;
    });
    QCOMPARE(code, 0);
    QCOMPARE(Application().Title, QString("Taviro"));
    QCOMPARE(caption, QString("Taviro 1.5 page.htm"));
    QVERIFY(prompts.boxes.isEmpty());
}

void Startup::failureEscapingTheSequenceIsShownAndEnds() {
    ScriptedPrompts prompts;
    // A factory that throws instead of returning a window. The sequence still returns 0 and shows
    // the text in an error box captioned with the application title.
    const int code = RunStartupSequence({}, [](const QStringList&) -> std::unique_ptr<TMainForm> {
        throw Exception("Cannot create window");
    });
    QCOMPARE(code, 0);
    QCOMPARE(prompts.errors(), QStringList{"Cannot create window."});
    QCOMPARE(prompts.boxes[0].caption, QString("Taviro"));
}

// A large stored size and a first line that wraps: the page opens at its top, as
// the same file opened with File > Open does.
void Startup::opensAtTheTopWithALargeStoredSize_data() {
    QTest::addColumn<QString>("size");
    QTest::newRow("20 points") << "20";
    QTest::newRow("30 points") << "30";
}

void Startup::opensAtTheTopWithALargeStoredSize() {
    QFETCH(QString, size);
    Prefs::write("font", "DejaVu Sans");
    Prefs::write("size", size);
    WorkDir dir;
    QByteArray page;
    // The first line is 60 × 28 = 1680 characters long, far wider than a 640-pixel window, so it
    // wraps at any of the tested sizes.
    for (int i = 0; i < 60; ++i)
        page += "first line words that go on ";
    page += "\r\n";
    for (int i = 2; i <= 200; ++i)
        page += "line " + QByteArray::number(i) + "\r\n";
    writeBytes(dir.file("page.htm"), page);

    ScriptedPrompts prompts;
    TMainForm form({dir.file("page.htm")});
    form.resize(640, 480);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Points become pixels at 96 per 72: 20 points → 26.67 → 27 pixels, and 30 points → 40 pixels.
    QCOMPARE(form.RichEdit1->font().pixelSize(), qRound(size.toInt() * 96 / 72.0));
    const QTextLayout* first = form.RichEdit1->document()->firstBlock().layout();
    // QTRY because the layout of the first block can be finished after the window is exposed.
    QTRY_VERIFY(first->lineCount() > 1); // it wraps
    QCOMPARE(form.RichEdit1->verticalScrollBar()->value(), 0);
    // The first visual line is at the top of the view.
    const QTextCursor top = form.RichEdit1->cursorForPosition(QPoint(4, 4));
    QCOMPARE(top.blockNumber(), 0);
    QCOMPARE(first->lineForTextPosition(top.positionInBlock()).lineNumber(), 0);
    QVERIFY(prompts.boxes.isEmpty());
}

namespace {

// A page of `lines` numbered lines, CR LF between them.
QByteArray numberedPage(int lines) {
    QByteArray page;
    for (int i = 1; i <= lines; ++i)
        page += "line " + QByteArray::number(i) + " alpha beta gamma\r\n";
    return page;
}

// What the status line showed while `form` was on screen.
QStringList progressShownIn(TMainForm& form, QObject* context, QStringList& seen) {
    // Records only non-empty messages shown while the form is visible. The lambda holds form and
    // seen by reference, so both must outlive context, whose destruction ends the connection.
    QObject::connect(form.StatusLine, &QStatusBar::messageChanged, context,
                     [&form, &seen](const QString& text) {
                         if (form.isVisible() && !text.isEmpty())
                             seen << text;
                     });
    return seen;
}

} // namespace

// A large page named on the command line: the window comes at once and the page
// follows with the same progress, and the same Cancel, as File > Open; the name
// and caption are the page's once it is in.
void Startup::largePageOpensInTheShownWindow_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("the page comes in") << false;
    QTest::newRow("cancelled") << true;
}

void Startup::largePageOpensInTheShownWindow() {
    QFETCH(bool, cancel);
    WorkDir dir;
    // 100000 lines of about 30 bytes each, far above the 1024-byte threshold set below, so the
    // page is loaded in the background.
    const QByteArray page = numberedPage(100000);
    writeBytes(dir.file("page.htm"), page);
    PageLoad::backgroundThreshold = 1024;
    ScriptedPrompts prompts;
    TMainForm form({"page.htm"});
    QStringList seen;
    progressShownIn(form, this, seen);
    bool cancelOffered = false;
    // Acts on the first "Opening" message only: it checks that a visible Cancel button sits in the
    // status line. In the cancel row it presses Escape in the editor, which must end the load as
    // Cancel does.
    connect(form.StatusLine, &QStatusBar::messageChanged, this, [&](const QString& text) {
        if (!text.startsWith("Opening") || cancelOffered)
            return;
        for (QPushButton* b : form.StatusLine->findChildren<QPushButton*>())
            cancelOffered = cancelOffered || (b->text() == "Cancel" && b->isVisible());
        if (cancel)
            QTest::keyClick(form.RichEdit1, Qt::Key_Escape);
    });
    form.show();
    const QString expected = cancel ? "Taviro 1.5 " : "Taviro 1.5 page.htm";
    // Waits until progress has been seen and the status line is empty again, which happens whether
    // the load completed or was cancelled.
    QTRY_VERIFY(!seen.isEmpty() && form.StatusLine->currentMessage().isEmpty());
    QVERIFY2(seen.first().startsWith("Opening page.htm: "), qPrintable(seen.join('|')));
    QVERIFY(cancelOffered);
    QCOMPARE(form.windowTitle(), expected);
    QCOMPARE(form.DocumentName(), cancel ? QString() : QString("page.htm"));
    // The loaded text is the file with CR LF turned into LF. A cancelled load leaves the document
    // empty and untitled.
    QCOMPARE(form.RichEdit1->documentText(),
             cancel
                 ? QString()
                 : QString::fromLatin1(page).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    QVERIFY(!form.RichEdit1->Modified());
    // Once the load has ended, the editor is left editable and unmodified.
    QVERIFY(!form.RichEdit1->isReadOnly());
    QVERIFY(prompts.boxes.isEmpty());
}

// The same through the program's start-up sequence, as the desktop's "Open
// with" starts it.
void Startup::largePageThroughTheSequence() {
    WorkDir dir;
    writeBytes(dir.file("page.htm"), numberedPage(100000));
    PageLoad::backgroundThreshold = 1024;
    ScriptedPrompts prompts;
    QStringList seen;
    QString caption;
    const int code = RunStartupSequence({"page.htm"}, [&](const QStringList& params) {
        auto form = std::make_unique<TMainForm>(params);
        // The form is the context, so the progress connection ends with the form, and seen,
        // declared outside, outlives it.
        progressShownIn(*form, form.get(), seen);
        TMainForm* f = form.get();
        // Closes the window once the caption names page.htm. The close is queued for the next loop
        // turn rather than made inside the title-change signal.
        const auto closeOnceNamed = [f, &caption](const QString& title) {
            if (!title.endsWith("page.htm"))
                return;
            caption = title;
            QTimer::singleShot(0, f, [f] { f->close(); });
        };
        connect(f, &QWidget::windowTitleChanged, f, closeOnceNamed);
        // Named already, before the window: it must still end.
        closeOnceNamed(f->windowTitle());
        return form;
    });
    QCOMPARE(code, 0);
    QVERIFY2(!seen.isEmpty() && seen.first().startsWith("Opening page.htm: "),
             qPrintable(seen.join('|')));
    // The caption recorded when the window closed proves the page's name was in place before the
    // sequence ended.
    QCOMPARE(caption, QString("Taviro 1.5 page.htm"));
    QVERIFY(prompts.boxes.isEmpty());
}

TAVIRO_TEST_MAIN(Startup)
#include "tst_startup.moc"
