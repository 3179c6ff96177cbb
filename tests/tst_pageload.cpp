// Opening a page: what may be opened at all, what fits in memory, and how a long
// load is shown, cancelled and kept apart from every other command.
//
// Cases that would hang or fill memory if they went wrong run in a child copy of
// this program, under a limit of address space and a time limit: a regression
// then fails its test instead of stopping the suite or the machine.

#include "Application.h"
#include "MainForm.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "UserInput.h"

#include <QApplication>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>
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

void nonRegularKinds() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("/dev/zero") << "/dev/zero";
    QTest::newRow("/dev/urandom") << "/dev/urandom";
    QTest::newRow("FIFO without a writer") << "fifo";
    QTest::newRow("directory") << "directory";
    QTest::newRow("Unix socket") << "socket";
}

} // namespace

// The risky cases themselves, run only in the child.
class RiskyOpens : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = "Taviro"; }
    void nonRegularAtStartUp_data() { nonRegularKinds(); }
    void nonRegularAtStartUp();
    void nonRegularFromTheOpenDialog_data() { nonRegularKinds(); }
    void nonRegularFromTheOpenDialog();
};

// Named on the command line: the error box comes before the window, which then
// opens empty and untitled.
void RiskyOpens::nonRegularAtStartUp() {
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
void RiskyOpens::nonRegularFromTheOpenDialog() {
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

class PageLoadTests : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = "Taviro"; }
    void riskyOpens_data();
    void riskyOpens();
};

void PageLoadTests::riskyOpens_data() {
    QTest::addColumn<QString>("function");
    QTest::newRow("not a regular file, at start-up") << "nonRegularAtStartUp";
    QTest::newRow("not a regular file, from the Open dialog") << "nonRegularFromTheOpenDialog";
}

// Runs one function of RiskyOpens, all its rows, in a child with limits.
void PageLoadTests::riskyOpens() {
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

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        RiskyOpens child;
        return QTest::qExec(&child, argc, argv);
    }
    PageLoadTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_pageload.moc"
