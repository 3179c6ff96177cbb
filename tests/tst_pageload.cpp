// Opening a page: what may be opened at all, what fits in memory, and how a long
// load is shown, cancelled and kept apart from every other command.
//
// Cases that would hang or fill memory if they went wrong run in a child copy of
// this program, under a limit of address space and a time limit: a regression
// then fails its test instead of stopping the suite or the machine.

#include "Application.h"
#include "EncodingButton.h"
#include "Exceptions.h"
#include "MainForm.h"
#include "PageLoad.h"
#include "PageMemory.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "ShellRecorder.h"
#include "TestDirs.h"
#include "UpdateCheck.h"
#include "UserInput.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLocalServer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace taviro;
using namespace taviro::test;

namespace {

// Set in the environment of the child that runs the risky cases.
constexpr char kChildVariable[] = "TAVIRO_PAGELOAD_CHILD";
// What the child may take: far more than any case needs when it works.
constexpr rlim_t kChildAddressSpace = rlim_t(3) << 30;
// A child that has not ended by then is taken to hang.
constexpr int kChildTimeLimitMs = 90000;

// Answers like ScriptedPrompts, and notes whether the main window was already on
// screen when each box came.
class WatchingPrompts : public ScriptedPrompts {
public:
    QList<bool> windowShown;
    MsgResult messageBox(const MessageRequest& request) override {
        bool shown = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown = shown || (qobject_cast<TMainForm*>(w) && w->isVisible());
        windowShown << shown;
        return ScriptedPrompts::messageBox(request);
    }
};

// Something that is not a regular file, made in `dir` where it has to be made.
// The server, when one is needed, lives as long as `keep`.
QString nonRegularFile(const QString& kind, const WorkDir& dir,
                       std::unique_ptr<QLocalServer>& keep) {
    if (kind == "fifo") {
        const QString path = dir.file("pipe.htm");
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
    }
    if (kind == "directory") {
        QDir(dir.path()).mkdir("folder.htm");
        return dir.file("folder.htm");
    }
    if (kind == "socket") {
        keep = std::make_unique<QLocalServer>();
        const QString path = dir.file("socket.htm");
        return keep->listen(path) ? path : QString();
    }
    return kind; // a device
}

// A page of `lines` numbered lines with CR LF breaks: about 25 bytes a line.
QByteArray numberedPage(int lines) {
    QByteArray page;
    for (int i = 1; i <= lines; ++i)
        page += "line " + QByteArray::number(i) + " alpha beta gamma\r\n";
    return page;
}

// The document as the user sees it, to tell that a refused or cancelled load
// left it exactly as it was.
struct DocumentState {
    QString text, name, caption;
    bool modified = false;
    DocumentFile::DocumentFormat format;
    bool readOnly = false;

    static DocumentState of(const TMainForm& form) {
        return {
            form.RichEdit1->documentText(), form.DocumentName(),   form.windowTitle(),
            form.RichEdit1->Modified(),     form.documentFormat(), form.RichEdit1->isReadOnly()};
    }
    bool operator==(const DocumentState&) const = default;
};

char* toString(const DocumentState& s) {
    return qstrdup(qPrintable(QStringLiteral("[%1] name %2 caption %3 modified %4 encoding %5%6")
                                  .arg(s.text.left(40), s.name, s.caption)
                                  .arg(s.modified)
                                  .arg(DocumentFile::encodingName(s.format.encoding))
                                  .arg(s.readOnly ? " read-only" : "")));
}

// A window holding a changed Windows-1252 page "old.htm", shown.
std::unique_ptr<TMainForm> formWithChangedPage(const WorkDir& dir) {
    writeBytes(dir.file("old.htm"), "caf\xE9\r\n");
    auto form = std::make_unique<TMainForm>(QStringList{dir.file("old.htm")});
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return nullptr;
    form->RichEdit1->setFocus();
    typeText(form->RichEdit1, u"X");
    return form;
}

// The button that cancels the load running now, in the status line.
QPushButton* cancelButton(const TMainForm& form) {
    for (QPushButton* button : form.StatusLine->findChildren<QPushButton*>()) {
        if (button->text() == "Cancel" && button->isVisible())
            return button;
    }
    return nullptr;
}

QString tooLarge(const QString& path) {
    return QString("%1 is too large to open: a page may have at most 1024 MB.").arg(path);
}

// "Not enough memory to open PATH: it needs about N MB, and M MB are available."
bool isMemoryRefusal(const QString& message, const QString& path, qint64 available) {
    const QRegularExpression pattern(
        QStringLiteral("^Not enough memory to open %1: it needs about (\\d+) MB, and %2 MB are "
                       "available\\.$")
            .arg(QRegularExpression::escape(path))
            .arg(available / (1024 * 1024)));
    const QRegularExpressionMatch match = pattern.match(message);
    return match.hasMatch() && match.captured(1).toLongLong() * 1024 * 1024 > available;
}

// Every command of the main window's menus, sub-menus included.
QList<QAction*> menuCommands(const TMainForm& form) {
    QList<QAction*> out;
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->menu())
                walk(action->menu());
            else if (!action->isSeparator())
                out << action;
        }
    };
    for (QAction* top : form.MainMenu->actions())
        walk(top->menu());
    return out;
}

// Presses every item of `menu` and its sub-menus as a screen reader does, through
// the accessibility interface; returns how many were pressed.
int pressThroughAccessibility(QMenu* menu) {
    int pressed = 0;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; iface && i < iface->childCount(); ++i) {
        QAccessibleInterface* item = iface->child(i);
        QAccessibleActionInterface* actions = item ? item->actionInterface() : nullptr;
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            continue;
        actions->doAction(QAccessibleActionInterface::pressAction());
        ++pressed;
    }
    for (QAction* action : menu->actions()) {
        if (action->menu())
            pressed += pressThroughAccessibility(action->menu());
    }
    return pressed;
}

void nonRegularKinds() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("/dev/zero") << "/dev/zero";
    QTest::newRow("/dev/urandom") << "/dev/urandom";
    QTest::newRow("FIFO without a writer") << "fifo";
    QTest::newRow("directory") << "directory";
    QTest::newRow("Unix socket") << "socket";
}

} // namespace

// The cases that hang or fill memory when they go wrong, run only in the child.
class ChildCases : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = "Taviro"; }
    void cleanup() { PageMemory::setAvailable(std::nullopt); }
    void nonRegularAtStartUp_data() { nonRegularKinds(); }
    void nonRegularAtStartUp();
    void nonRegularFromTheOpenDialog_data() { nonRegularKinds(); }
    void nonRegularFromTheOpenDialog();
    void refusedBeforeReading_data();
    void refusedBeforeReading();
    void noCommandStartsDuringALoad_data();
    void noCommandStartsDuringALoad();
    void boxDuringALoadCanBeAnswered();
    // It quits the application's event loops: the child runs nothing after it.
    void quitDuringALoadClearsTheProgress();
};

// Named on the command line: the error box comes before the window, which then
// opens empty and untitled.
void ChildCases::nonRegularAtStartUp() {
    QFETCH(QString, kind);
    WorkDir dir;
    std::unique_ptr<QLocalServer> server;
    const QString path = nonRegularFile(kind, dir, server);
    QVERIFY(!path.isEmpty());
    WatchingPrompts prompts;
    TMainForm form({path});
    QCOMPARE(prompts.errors(), QStringList{QString("Cannot open file %1.").arg(path)});
    QCOMPARE(prompts.windowShown, QList<bool>{false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QString("Taviro 1.5 "));
    QCOMPARE(form.DocumentName(), QString());
    QCOMPARE(form.RichEdit1->documentText(), QString());
    QVERIFY(!form.RichEdit1->Modified());
}

// Typed in the Open dialog: refused, and the document is as it was.
void ChildCases::nonRegularFromTheOpenDialog() {
    QFETCH(QString, kind);
    WorkDir dir;
    std::unique_ptr<QLocalServer> server;
    const QString path = nonRegularFile(kind, dir, server);
    QVERIFY(!path.isEmpty());
    writeBytes(dir.file("doc.htm"), "old\r\n");
    ScriptedPrompts prompts;
    TMainForm form({dir.file("doc.htm")});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    typeText(form.RichEdit1, u"X");
    const QString caption = form.windowTitle();

    prompts.boxAnswers << MsgResult::No;
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{path};
    trigger(form, "FileOpenItem");
    QCOMPARE(prompts.errors(), QStringList{QString("Cannot open file %1.").arg(path)});
    QCOMPARE(form.RichEdit1->documentText(), QString("Xold\n"));
    QCOMPARE(form.DocumentName(), dir.file("doc.htm"));
    QVERIFY(form.RichEdit1->Modified());
    QCOMPARE(form.windowTitle(), caption);
    QVERIFY(!prompts.unexpected);
    form.RichEdit1->setModified(false);
}

// Pages too large for the memory, or for any memory: refused from their size
// alone, before a byte is read. Sparse files make the sizes cheap.
void ChildCases::refusedBeforeReading_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<bool>("atStartUp");
    const qint64 GiB = qint64(1) << 30;
    QTest::newRow("over the most a page may have, at start-up")
        << PageMemory::kMaxPageBytes + 1 << (qint64(1) << 40) << true;
    QTest::newRow("over the most a page may have, from the Open dialog")
        << PageMemory::kMaxPageBytes + 1 << (qint64(1) << 40) << false;
    QTest::newRow("more than the memory, at start-up") << 600 * (qint64(1) << 20) << GiB << true;
    QTest::newRow("more than the memory, from the Open dialog")
        << 600 * (qint64(1) << 20) << GiB << false;
}

void ChildCases::refusedBeforeReading() {
    QFETCH(qint64, size);
    QFETCH(qint64, available);
    QFETCH(bool, atStartUp);
    WorkDir dir;
    const QString path = dir.file("huge.htm");
    {
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(size));
    }
    PageMemory::setAvailable(available);
    const bool overTheTop = size > PageMemory::kMaxPageBytes;

    WatchingPrompts prompts;
    std::unique_ptr<TMainForm> form;
    DocumentState before;
    if (atStartUp) {
        form = std::make_unique<TMainForm>(QStringList{path});
        QCOMPARE(prompts.windowShown, QList<bool>{false});
        form->show();
        before = {QString(), QString(), "Taviro 1.5 ", false, form->documentFormat(), false};
    } else {
        form = formWithChangedPage(dir);
        QVERIFY(form);
        before = DocumentState::of(*form);
        prompts.boxAnswers << MsgResult::No;
        prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{path};
        trigger(*form, "FileOpenItem");
    }
    const QStringList errors = prompts.errors();
    QCOMPARE(errors.size(), 1);
    if (overTheTop)
        QCOMPARE(errors[0], tooLarge(path));
    else
        QVERIFY2(isMemoryRefusal(errors[0], path, available), qPrintable(errors[0]));
    QCOMPARE(DocumentState::of(*form), before);
    QCOMPARE(form->StatusLine->currentMessage(), QString());
    form->RichEdit1->setModified(false);
}

// While a page loads nothing else may start, whatever asks: a command would act
// on a document about to be replaced, and one that opens a box or a dialog
// would wait for input the load holds, so that neither would ever end.
void ChildCases::noCommandStartsDuringALoad_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("menu commands triggered") << "trigger";
    QTest::newRow("menu items pressed through accessibility") << "accessibility";
    QTest::newRow("shortcut keys") << "keys";
    QTest::newRow("the encoding button's choice") << "encoding";
}

void ChildCases::noCommandStartsDuringALoad() {
    QFETCH(QString, source);
    WorkDir dir;
    ScriptedPrompts prompts;
    ShellRecorder shell;
    // Should the update check start, it must not reach beyond this machine.
    setUpdateServer(QStringLiteral("127.0.0.1:1"));
    const QByteArray page = numberedPage(100000);
    writeBytes(dir.file("big.htm"), page);
    PageLoad::backgroundThreshold = 0;
    auto form = formWithChangedPage(dir);
    QVERIFY(form);

    int given = 0;
    QTimer::singleShot(0, form.get(), [&] {
        if (source == "trigger") {
            for (QAction* action : menuCommands(*form)) {
                action->trigger();
                ++given;
            }
        } else if (source == "accessibility") {
            for (QAction* top : form->MainMenu->actions())
                given += pressThroughAccessibility(top->menu());
        } else if (source == "keys") {
            for (const QKeySequence& keys :
                 {QKeySequence("Ctrl+N"), QKeySequence("Ctrl+O"), QKeySequence("Ctrl+S"),
                  QKeySequence("Ctrl+P"), QKeySequence("Ctrl+U"), QKeySequence("Ctrl+G"),
                  QKeySequence("F1"), QKeySequence("F2"), QKeySequence("F3"), QKeySequence("F4")}) {
                QTest::keySequence(form->RichEdit1, keys);
                ++given;
            }
        } else {
            form->EncodingButton->actionFor(DocumentFile::TextEncoding::Utf8)->trigger();
            ++given;
        }
    });
    prompts.boxAnswers << MsgResult::No;
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("big.htm")};
    trigger(*form, "FileOpenItem");
    QCoreApplication::processEvents();

    QVERIFY(given >= 10 || (source == "encoding" && given == 1));
    // Only the Open command's own question and dialog were shown.
    QCOMPARE(prompts.boxes.size(), 1);
    QCOMPARE(prompts.dialogs.size(), 1);
    QVERIFY(!prompts.unexpected);
    QVERIFY(shell.opened.isEmpty());
    for (const char* workFile : {"preview.asp", "preview.htm", "preview.php3", "upload.fil"})
        QVERIFY2(!QFile::exists(dir.file(workFile)), workFile);
    // The load finished, and nothing acted on its page afterwards.
    QCOMPARE(form->DocumentName(), dir.file("big.htm"));
    QCOMPARE(form->RichEdit1->documentText(),
             QString::fromLatin1(page).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    QVERIFY(!form->RichEdit1->Modified());
    QCOMPARE(form->EncodingButton->text(), QString("UTF-8"));
    QVERIFY(form->isVisible());
    setUpdateServer(QString());
}

// Should a box come up during a load all the same (a failure shown by some
// handler), it takes its answer: the load can then finish.
void ChildCases::boxDuringALoadCanBeAnswered() {
    WorkDir dir;
    writeBytes(dir.file("big.htm"), numberedPage(100000));
    PageLoad::backgroundThreshold = 0;
    auto form = formWithChangedPage(dir);
    QVERIFY(form);
    form->RichEdit1->setModified(false);
    bool answered = false;
    QTimer::singleShot(0, form.get(), [&] {
        QTimer::singleShot(0, form.get(), [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            QTest::keyClick(box, Qt::Key_Return);
        });
        Application().ShowException(QStringLiteral("Something went wrong"));
        answered = true;
    });
    form->LoadDocumentFrom(dir.file("big.htm"));
    QVERIFY(answered);
    QCOMPARE(form->RichEdit1->document()->blockCount(), 100001);
}

// Quitting the application during a load leaves the document, and the status
// line, as they were.
void ChildCases::quitDuringALoadClearsTheProgress() {
    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("page.htm"), numberedPage(100000));
    PageLoad::backgroundThreshold = 0;
    auto form = formWithChangedPage(dir);
    QVERIFY(form);
    const DocumentState before = DocumentState::of(*form);
    QString during;
    QTimer::singleShot(0, form.get(), [&] {
        during = form->StatusLine->currentMessage();
        QCoreApplication::exit(0);
    });
    bool aborted = false;
    try {
        form->LoadDocumentFrom(dir.file("page.htm"));
    } catch (const EAbort&) {
        aborted = true;
    }
    QVERIFY(aborted);
    QVERIFY2(during.startsWith("Opening page.htm: "), qPrintable(during));
    QCOMPARE(form->StatusLine->currentMessage(), QString());
    QCOMPARE(DocumentState::of(*form), before);
    QVERIFY(prompts.boxes.isEmpty());
    form->RichEdit1->setModified(false);
}

class PageLoadTests : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = "Taviro"; }
    void cleanup();
    void inAChild_data();
    void inAChild();
    void shapeOfThePageCountsTowardsTheMemory_data();
    void shapeOfThePageCountsTowardsTheMemory();
    void overlongLineIsRefused();
    void fileThatGrowsIsReadWithinTheBound();
    void fileWithoutASizeIsReadWithinTheBound_data();
    void fileWithoutASizeIsReadWithinTheBound();
    void editorTakesNoEditDuringALoad();
    void cancelLeavesTheDocument_data();
    void cancelLeavesTheDocument();
    void progressIsClearedOnEveryWayOut_data();
    void progressIsClearedOnEveryWayOut();
    void keysTypedDuringALoadReachNothing_data();
    void keysTypedDuringALoadReachNothing();
    void progressEndsAtAHundred_data();
    void progressEndsAtAHundred();

private:
    const qint64 m_threshold = PageLoad::backgroundThreshold;
};

void PageLoadTests::cleanup() {
    PageLoad::backgroundThreshold = m_threshold;
    PageMemory::setAvailable(std::nullopt);
}

void PageLoadTests::inAChild_data() {
    QTest::addColumn<QString>("function");
    QTest::newRow("not a regular file, at start-up") << "nonRegularAtStartUp";
    QTest::newRow("not a regular file, from the Open dialog") << "nonRegularFromTheOpenDialog";
    QTest::newRow("too large, refused before reading") << "refusedBeforeReading";
    QTest::newRow("no command during a load") << "noCommandStartsDuringALoad";
    QTest::newRow("a box during a load") << "boxDuringALoadCanBeAnswered";
    QTest::newRow("quit during a load") << "quitDuringALoadClearsTheProgress";
}

// Runs one function of ChildCases, all its rows, in a child with limits.
void PageLoadTests::inAChild() {
    QFETCH(QString, function);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier([] {
        const rlimit limit{kChildAddressSpace, kChildAddressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    child.start(QCoreApplication::applicationFilePath(), {function});
    QVERIFY(child.waitForStarted());
    const bool ended = child.waitForFinished(kChildTimeLimitMs);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QByteArray output = child.readAll();
    QVERIFY2(ended, qPrintable("the child hung:\n" + QString::fromLocal8Bit(output)));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(output)));
}

// A page whose size fits but whose shape does not: each line is a block of
// Qt's document, which costs far more than its two bytes, and a line on screen
// is laid out whole, at many bytes a character.
void PageLoadTests::shapeOfThePageCountsTowardsTheMemory_data() {
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<qint64>("lineBreaks");
    QTest::addColumn<qint64>("longestLine");
    QTest::addColumn<bool>("background");
    const QByteArray shortLines = QByteArray("a\r\n").repeated(100000);
    const QByteArray longLine = QByteArray("abcdefgh ").repeated(100000) + "\r\n";
    QTest::newRow("many short lines, on the spot")
        << shortLines << qint64(100000) << qint64(1) << false;
    QTest::newRow("many short lines, background")
        << shortLines << qint64(100000) << qint64(1) << true;
    QTest::newRow("one long line, on the spot")
        << longLine << qint64(1) << qint64(longLine.size() - 2) << false;
    QTest::newRow("one long line, background")
        << longLine << qint64(1) << qint64(longLine.size() - 2) << true;
}

void PageLoadTests::shapeOfThePageCountsTowardsTheMemory() {
    QFETCH(QByteArray, page);
    QFETCH(qint64, lineBreaks);
    QFETCH(qint64, longestLine);
    QFETCH(bool, background);
    WorkDir dir;
    ScriptedPrompts prompts;
    const QString path = dir.file("shaped.htm");
    writeBytes(path, page);
    PageLoad::backgroundThreshold = background ? 0 : m_threshold;
    auto form = formWithChangedPage(dir);
    QVERIFY(form);
    const DocumentState before = DocumentState::of(*form);

    // Enough for the bytes and the piece being read, not for the shape.
    const qint64 available = PageMemory::estimate(page.size(), 0, 0, page.size()) + 1024 * 1024;
    PageMemory::setAvailable(available);
    prompts.boxAnswers << MsgResult::No;
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{path};
    trigger(*form, "FileOpenItem");
    QCOMPARE(prompts.errors().size(), 1);
    QVERIFY2(isMemoryRefusal(prompts.errors()[0], path, available),
             qPrintable(prompts.errors()[0]));
    QCOMPARE(DocumentState::of(*form), before);
    QCOMPARE(form->StatusLine->currentMessage(), QString());

    // With the memory for it, the same page opens.
    PageMemory::setAvailable(
        PageMemory::estimate(page.size(), lineBreaks, longestLine, page.size()));
    prompts.boxAnswers << MsgResult::No;
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{path};
    trigger(*form, "FileOpenItem");
    QCOMPARE(prompts.errors().size(), 1);
    QCOMPARE(form->RichEdit1->document()->blockCount(), lineBreaks + 1);
    QCOMPARE(form->DocumentName(), path);
}

// A line longer than Qt can lay out safely is refused while it is read, however
// much memory there is.
void PageLoadTests::overlongLineIsRefused() {
    WorkDir dir;
    ScriptedPrompts prompts;
    const QString path = dir.file("line.htm");
    writeBytes(path, "<p>\r\n" + QByteArray(PageMemory::kMaxLineBytes + 1, 'a') + "\r\n</p>\r\n");
    TMainForm form;
    form.RichEdit1->replaceText("old text");
    PageMemory::setAvailable(qint64(1) << 40);
    QString failure;
    try {
        form.LoadDocumentFrom(path);
    } catch (const Exception& e) {
        failure = e.Message();
    }
    QCOMPARE(failure, QString("%1 is too large to open: a line may have at most 16 MB").arg(path));
    QCOMPARE(form.RichEdit1->documentText(), QString("old text"));
}

// A file that grows after it was opened is read no further than the memory
// allows: the size it had when opened does not bound the read.
void PageLoadTests::fileThatGrowsIsReadWithinTheBound() {
    WorkDir dir;
    ScriptedPrompts prompts;
    const QString path = dir.file("growing.htm");
    writeBytes(path, "small\r\n");
    TMainForm form;
    form.RichEdit1->replaceText("old text");
    PageMemory::setAvailable(PageMemory::estimate(1024, 10, 1024, 1024) + 1024 * 1024);
    PageLoad load(path);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(4 * 1024 * 1024, 'x') + "\r\n");
    }
    QString failure;
    try {
        load.into(form.RichEdit1);
    } catch (const Exception& e) {
        failure = e.Message();
    }
    QVERIFY2(isMemoryRefusal(failure + ".", path, PageMemory::available()), qPrintable(failure));
    QCOMPARE(form.RichEdit1->documentText(), QString("old text"));
}

// /proc files report a size of 0 and still deliver their text: read, but never
// past what the memory allows.
void PageLoadTests::fileWithoutASizeIsReadWithinTheBound_data() {
    QTest::addColumn<bool>("memoryForIt");
    QTest::newRow("memory for it: read whole") << true;
    QTest::newRow("too little memory: refused") << false;
}

void PageLoadTests::fileWithoutASizeIsReadWithinTheBound() {
    QFETCH(bool, memoryForIt);
    const QString path = QStringLiteral("/proc/self/status");
    QCOMPARE(QFileInfo(path).size(), 0);
    ScriptedPrompts prompts;
    TMainForm form;
    form.RichEdit1->replaceText("old text");
    if (!memoryForIt)
        PageMemory::setAvailable(PageMemory::estimate(0, 0, 0, 0));
    QString failure;
    try {
        form.LoadDocumentFrom(path);
    } catch (const Exception& e) {
        failure = e.Message();
    }
    if (memoryForIt) {
        QCOMPARE(failure, QString());
        QVERIFY(form.RichEdit1->documentText().startsWith("Name:"));
    } else {
        QVERIFY2(isMemoryRefusal(failure + ".", path, PageMemory::available()),
                 qPrintable(failure));
        QCOMPARE(form.RichEdit1->documentText(), QString("old text"));
    }
}

// A screen reader sees the editor read-only while a page loads, and its edits do
// not reach the text about to be replaced.
void PageLoadTests::editorTakesNoEditDuringALoad() {
    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("big.htm"), numberedPage(100000));
    PageLoad::backgroundThreshold = 0;
    auto form = formWithChangedPage(dir);
    QVERIFY(form);
    const QString old = form->RichEdit1->documentText();
    bool readOnlyDuring = false;
    QString textDuring;
    QTimer::singleShot(0, form.get(), [&] {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(form->RichEdit1);
        QVERIFY(iface);
        readOnlyDuring = iface->state().readOnly;
        iface->setText(QAccessible::Value, QStringLiteral("replaced by a screen reader"));
        textDuring = form->RichEdit1->documentText();
    });
    prompts.boxAnswers << MsgResult::No;
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("big.htm")};
    trigger(*form, "FileOpenItem");
    QVERIFY(readOnlyDuring);
    QCOMPARE(textDuring, old);
    // Editable again once the page is in.
    QVERIFY(!form->RichEdit1->isReadOnly());
    QVERIFY(!QAccessible::queryAccessibleInterface(form->RichEdit1)->state().readOnly);
}

// A long load can be cancelled, from the keyboard, with the mouse or through
// accessibility; the previous document is left exactly as it was.
void PageLoadTests::cancelLeavesTheDocument_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << "esc";
    QTest::newRow("Cancel button clicked") << "click";
    // As the windowing system brings a click: to the window first, which hands
    // it to the button below the pointer.
    QTest::newRow("Cancel button clicked on screen") << "screen";
    QTest::newRow("Cancel button pressed through accessibility") << "accessible";
}

void PageLoadTests::cancelLeavesTheDocument() {
    QFETCH(QString, how);
    WorkDir dir;
    ScriptedPrompts prompts;
    // Long enough to be still loading when the accessible press, which clicks
    // after a short animation, arrives.
    writeBytes(dir.file("big.htm"), numberedPage(300000));
    PageLoad::backgroundThreshold = 0;
    auto form = formWithChangedPage(dir);
    QVERIFY(form);
    const DocumentState before = DocumentState::of(*form);

    bool buttonShown = false;
    QTimer::singleShot(0, form.get(), [&] {
        QPushButton* button = cancelButton(*form);
        buttonShown = button != nullptr;
        if (how == "esc") {
            QTest::keyClick(form->RichEdit1, Qt::Key_Escape);
        } else if (how == "click" && button) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (how == "screen" && button) {
            QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {},
                              button->mapTo(form.get(), button->rect().center()));
        } else if (button) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
            QVERIFY(iface && iface->actionInterface());
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
    });
    prompts.boxAnswers << MsgResult::No;
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("big.htm")};
    trigger(*form, "FileOpenItem");

    QVERIFY(buttonShown);
    QCOMPARE(DocumentState::of(*form), before);
    QCOMPARE(prompts.errors(), QStringList{});
    QCOMPARE(form->StatusLine->currentMessage(), QString());
    QVERIFY(!cancelButton(*form));
    // The editor takes typing again.
    typeText(form->RichEdit1, u"Y");
    QVERIFY(form->RichEdit1->documentText().contains("Y"));
    form->RichEdit1->setModified(false);
}

// "Opening big.htm: 40%" goes whichever way the load ends.
void PageLoadTests::progressIsClearedOnEveryWayOut_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the page is in") << "success";
    QTest::newRow("the load fails") << "failure";
    QTest::newRow("the load is cancelled") << "cancel";
}

void PageLoadTests::progressIsClearedOnEveryWayOut() {
    QFETCH(QString, how);
    WorkDir dir;
    ScriptedPrompts prompts;
    const QByteArray page =
        how == "failure" ? QByteArray("a\r\n").repeated(100000) : numberedPage(100000);
    writeBytes(dir.file("big.htm"), page);
    PageLoad::backgroundThreshold = 0;
    if (how == "failure")
        PageMemory::setAvailable(PageMemory::estimate(page.size(), 0, 1, page.size()) +
                                 1024 * 1024);
    auto form = formWithChangedPage(dir);
    QVERIFY(form);

    QString during;
    QTimer::singleShot(0, form.get(), [&] {
        during = form->StatusLine->currentMessage();
        if (how == "cancel")
            QTest::keyClick(form->RichEdit1, Qt::Key_Escape);
    });
    prompts.boxAnswers << MsgResult::No;
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("big.htm")};
    trigger(*form, "FileOpenItem");

    QVERIFY2(during.startsWith("Opening big.htm: "), qPrintable(during));
    QCOMPARE(form->StatusLine->currentMessage(), QString());
    QCOMPARE(prompts.errors().size(), how == "failure" ? 1 : 0);
    QCOMPARE(form->DocumentName() == dir.file("big.htm"), how == "success");
    form->RichEdit1->setModified(false);
}

// A key typed while a page loads reaches neither the editor nor the text about
// to be replaced; no key shows in the old text and then vanishes with it.
void PageLoadTests::keysTypedDuringALoadReachNothing_data() {
    QTest::addColumn<bool>("onScreen");
    QTest::newRow("sent to the editor") << false;
    // As the windowing system brings them: to the window first, which hands
    // them on; a click on the menu bar too.
    QTest::newRow("typed and clicked on screen") << true;
}

void PageLoadTests::keysTypedDuringALoadReachNothing() {
    QFETCH(bool, onScreen);
    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("big.htm"), numberedPage(100000));
    PageLoad::backgroundThreshold = 0;
    auto form = formWithChangedPage(dir);
    QVERIFY(form);
    const QString old = form->RichEdit1->documentText();
    struct KeyCounter : QObject {
        int keys = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            keys += event->type() == QEvent::KeyPress;
            return false;
        }
    } counter;
    QString textDuring;
    bool menuOpened = false;
    QTimer::singleShot(0, form.get(), [&] {
        form->RichEdit1->installEventFilter(&counter);
        if (onScreen) {
            for (const char c : QByteArray("typed"))
                QTest::keyClick(form->windowHandle(), c);
            QMenuBar* bar = form->menuBar();
            const QRect file = bar->actionGeometry(bar->actions().first());
            QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {},
                              bar->mapTo(form.get(), file.center()));
            menuOpened = QApplication::activePopupWidget() != nullptr;
        } else {
            QTest::keyClicks(form->RichEdit1, "typed");
        }
        textDuring = form->RichEdit1->documentText();
        form->RichEdit1->removeEventFilter(&counter);
    });
    prompts.boxAnswers << MsgResult::No;
    prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("big.htm")};
    trigger(*form, "FileOpenItem");
    QCOMPARE(counter.keys, 0);
    QCOMPARE(textDuring, old);
    QVERIFY(!menuOpened);
    QVERIFY(!form->RichEdit1->documentText().contains("typed"));
}

// The progress a load shows ends at 100 %, whether the page's encoding is found
// from its bytes (two passes over the file) or chosen (one).
void PageLoadTests::progressEndsAtAHundred_data() {
    QTest::addColumn<bool>("chosen");
    QTest::newRow("encoding found from the bytes") << false;
    QTest::newRow("encoding chosen") << true;
}

void PageLoadTests::progressEndsAtAHundred() {
    QFETCH(bool, chosen);
    WorkDir dir;
    ScriptedPrompts prompts;
    writeBytes(dir.file("big.htm"), numberedPage(100000));
    TMainForm form(chosen ? QStringList{dir.file("big.htm")} : QStringList());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE(form.DocumentName().isEmpty(), !chosen);
    PageLoad::backgroundThreshold = 0;
    QStringList shown;
    connect(form.StatusLine, &QStatusBar::messageChanged, this, [&](const QString& message) {
        if (message.startsWith("Opening big.htm: "))
            shown << message;
    });
    if (chosen) {
        form.EncodingButton->actionFor(DocumentFile::TextEncoding::Windows1252)->trigger();
        QCOMPARE(form.documentFormat().encoding, DocumentFile::TextEncoding::Windows1252);
    } else {
        prompts.dialogAnswers << ScriptedPrompts::DialogAnswer{dir.file("big.htm")};
        trigger(form, "FileOpenItem");
        QCOMPARE(form.DocumentName(), dir.file("big.htm"));
    }
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last(), QString("Opening big.htm: 100%"));
    QCOMPARE(form.StatusLine->currentMessage(), QString());
}

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        ChildCases child;
        return QTest::qExec(&child, argc, argv);
    }
    PageLoadTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_pageload.moc"
