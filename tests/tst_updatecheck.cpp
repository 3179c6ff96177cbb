// The update check against a local server standing in for the maker's.
#include "Application.h"
#include "Gf.h"
#include "HttpServer.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "NMHTTP.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "ShellRecorder.h"
#include "TestDirs.h"
#include "TestMain.h"
#include "UpdateCheck.h"
#include "UserInput.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QWindow>

using namespace taviro;
using namespace taviro::test;

// Registers MsgResult with Qt's meta-type system so it can serve as a QTest data column in
// answers_data and be fetched with QFETCH in answers.
Q_DECLARE_METATYPE(taviro::MsgResult)

namespace {

// Builds a bare HTTP/1.0 200 reply: the status line, any extra header lines (each must end in CR
// LF), the blank line, then the body. For example, answer("new", "Set-Cookie: v=15\r\n") gives the
// status line, the cookie header, an empty line and "new".
QByteArray answer(const QByteArray& body, const QByteArray& extra = {}) {
    return "HTTP/1.0 200 OK\r\n" + extra + "\r\n" + body;
}

// A named, modified document that the check must leave alone.
void editDocument(TMainForm& form, const WorkDir& dir) {
    form.AssignDocumentName(dir.file(QStringLiteral("mine.htm")));
    form.RefreshCaption();
    // The modified flag is set after the text is replaced, so it ends up true whatever replaceText
    // did to it.
    form.RichEdit1->replaceText(QStringLiteral("my edits"));
    form.RichEdit1->setModified(true);
}

// The counterpart of editDocument: the text, the modified flag, the name and the caption it set
// must all still stand, with the caption expected as "Taviro 1.5 " followed by the full path.
void documentUntouched(TMainForm& form, const WorkDir& dir) {
    QCOMPARE(form.RichEdit1->documentText(), QStringLiteral("my edits"));
    QVERIFY(form.RichEdit1->Modified());
    QCOMPARE(form.DocumentName(), dir.file(QStringLiteral("mine.htm")));
    QCOMPARE(form.windowTitle(),
             QStringLiteral("Taviro 1.5 ") + dir.file(QStringLiteral("mine.htm")));
}

} // namespace

// Each private slot is one test; cleanup runs after every one of them, so each test sets its own
// update server.
class TestUpdateCheck : public QObject {
    Q_OBJECT
private slots:
    // Set once for all tests; cookieNoticeFirst expects this title as the cookie box's caption.
    void initTestCase() { Application().Title = QStringLiteral("Taviro"); }
    void cleanup() { setUpdateServer(QString()); }
    void addresses();
    void answers_data();
    void answers();
    void cookieNoticeFirst();
    void redirectFollowed();
    void unreachableServerShowsOnlyTheError();
    void mainWindowUsableDuringCheck();
    void noUpdateBoxWithoutCaption();
    void quittingDuringCheckEndsCleanly();
};

// Both addresses are built on MakerServer over https, and the update file's name carries 15.
void TestUpdateCheck::addresses() {
    QCOMPARE(UpdateFileAddress(),
             QStringLiteral("https://") + MakerServer + QStringLiteral("/updates/taviro15.upd"));
    QCOMPARE(ProductPageAddress(),
             QStringLiteral("https://") + MakerServer + QStringLiteral("/taviro.htm"));
}

// Only the exact body "new" counts as an update. A trailing CR LF or LF, a capital N, a UTF-8
// byte-order mark, an empty body and a 404 page all give the no-update box. Rows that expect no
// update list Ok only to fill the column; answers scripts no choice for them.
void TestUpdateCheck::answers_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<MsgResult>("choice");
    QTest::addColumn<bool>("update");

    QTest::newRow("new, Yes") << answer("new") << MsgResult::Yes << true;
    QTest::newRow("new, No") << answer("new") << MsgResult::No << true;
    QTest::newRow("new with CR LF") << answer("new\r\n") << MsgResult::Ok << false;
    QTest::newRow("new with LF") << answer("new\n") << MsgResult::Ok << false;
    QTest::newRow("New") << answer("New") << MsgResult::Ok << false;
    QTest::newRow("byte-order mark") << answer("\xef\xbb\xbfnew") << MsgResult::Ok << false;
    QTest::newRow("empty") << answer("") << MsgResult::Ok << false;
    QTest::newRow("404 page") << QByteArray("HTTP/1.0 404 Not Found\r\n\r\n<h1>404</h1>")
                              << MsgResult::Ok << false;
}

void TestUpdateCheck::answers() {
    QFETCH(QByteArray, reply);
    QFETCH(MsgResult, choice);
    QFETCH(bool, update);
    WorkDir dir;
    ScriptedHttpServer server({{reply}});
    setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    ScriptedPrompts prompts;
    // A box answer is scripted only when the update question is expected.
    if (update)
        prompts.boxAnswers = {choice};
    ShellRecorder shell;
    TMainForm form;
    editDocument(form, dir);
    // Text typed into the file dialog's field beforehand; the last checks show the update check
    // leaves this field alone and keeps the dialog hidden.
    form.getFileDialog().Edit1->setText(QStringLiteral("typed"));

    trigger(form, "chkUdates");
    // The request is HTTP/1.0 with only a Host header, and the host carries no port although the
    // server listens on a non-default one.
    QCOMPARE(server.requests.value(0),
             QByteArray("GET /updates/taviro15.upd HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    QCOMPARE(prompts.boxes.size(), 1);
    const MessageRequest& box = prompts.boxes[0];
    QCOMPARE(box.icon, MsgIcon::Question);
    // Both kinds of box are owned by the main form and carry the question icon, even the no-update
    // box with its single Ok.
    QCOMPARE(box.owner, &form);
    if (update) {
        QCOMPARE(box.text, QStringLiteral("Update Available. Do you want to know more?"));
        QCOMPARE(box.caption, QStringLiteral("Checking for updates"));
        QVERIFY(box.buttons == MsgButtons::YesNo);
        // Enter opens the product page.
        QCOMPARE(box.defaultButton, MsgResult::Yes);
    } else {
        QCOMPARE(box.text, QStringLiteral("No updates available."));
        QCOMPARE(box.caption, QString());
        QVERIFY(box.buttons == MsgButtons::Ok);
    }
    // A page is opened only when an update was found and Yes was chosen. It is taviro.htm on the
    // same overridden server, so it follows setUpdateServer just as the update file does.
    const QList<QUrl> opened =
        update && choice == MsgResult::Yes
            ? QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:%1/taviro.htm").arg(server.port()))}
            : QList<QUrl>{};
    QCOMPARE(shell.opened, opened);
    documentUntouched(form, dir);
    QCOMPARE(form.get->Edit1->text(), QStringLiteral("typed"));
    QVERIFY(!form.get->isVisible());
}

void TestUpdateCheck::cookieNoticeFirst() {
    WorkDir dir;
    // The extra Set-Cookie header is what brings a notice box ahead of the update question.
    ScriptedHttpServer server({{answer("new", "Set-Cookie: v=15\r\n")}});
    setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    ScriptedPrompts prompts;
    prompts.boxAnswers = {MsgResult::No};
    ShellRecorder shell;
    TMainForm form;
    trigger(form, "chkUdates");
    // Two boxes: the cookie notice, titled with the application title and without an icon, then
    // the update question.
    QCOMPARE(prompts.boxes.size(), 2);
    QCOMPARE(prompts.boxes[0].text, QStringLiteral("Cookie:/nv=15"));
    QCOMPARE(prompts.boxes[0].caption, QStringLiteral("Taviro"));
    QCOMPARE(prompts.boxes[0].icon, MsgIcon::None);
    QCOMPARE(prompts.boxes[1].text, QStringLiteral("Update Available. Do you want to know more?"));
    QVERIFY(shell.opened.isEmpty());
}

void TestUpdateCheck::redirectFollowed() {
    WorkDir dir;
    // Two scripted connections: a 301 with a relative Location, then the real reply. Counting two
    // connections shows the redirect was followed on a new connection.
    ScriptedHttpServer server(
        {{"HTTP/1.0 301 Moved\r\nLocation: /moved.upd\r\n\r\n"}, {answer("new")}});
    setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    ScriptedPrompts prompts;
    prompts.boxAnswers = {MsgResult::Yes};
    ShellRecorder shell;
    TMainForm form;
    trigger(form, "chkUdates");
    QCOMPARE(server.connections, 2);
    // value(0) yields an empty request when no box opened, so this fails instead of indexing out
    // of range.
    QCOMPARE(prompts.boxes.value(0).caption, QStringLiteral("Checking for updates"));
    QCOMPARE(shell.opened.size(), 1);
}

void TestUpdateCheck::unreachableServerShowsOnlyTheError() {
    WorkDir dir;
    quint16 port;
    {
        // This server takes a free local port and is destroyed at the end of the block, leaving a
        // port nobody answers on.
        QTcpServer gone;
        gone.listen(QHostAddress::LocalHost, 0);
        port = gone.serverPort();
    }
    setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(port));
    ScriptedPrompts prompts;
    ShellRecorder shell;
    TMainForm form;
    editDocument(form, dir);
    trigger(form, "chkUdates");
    QCOMPARE(prompts.errors(), QStringList{QStringLiteral("Connection Failed.")});
    // A single box in all means the error is not followed by any answer box.
    QCOMPARE(prompts.boxes.size(), 1);
    QVERIFY(shell.opened.isEmpty());
    documentUntouched(form, dir);

    // A server that never answers: the time-out's message alone.
    ScriptedHttpServer silent({{QByteArray(), -1, false, true}});
    setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(silent.port()));
    // Cleared so that errors() below reflects only the second check.
    prompts.boxes.clear();
    QElapsedTimer clock;
    clock.start();
    trigger(form, "chkUdates");
    QCOMPARE(prompts.errors(), QStringList{QStringLiteral("Socket readln aborted.")});
    // The check waits about 4.5 seconds or more before giving up with the time-out message.
    QVERIFY(clock.elapsed() >= 4500);
}

void TestUpdateCheck::mainWindowUsableDuringCheck() {
    WorkDir dir;
    // Slow enough that the check is still waiting when the user types.
    ScriptedHttpServer slow({{answer(QByteArray(2000, ' '))}}, 2);
    setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(slow.port()));
    ScriptedPrompts prompts;
    TMainForm form;
    form.show();
    bool typedDuringCheck = false;
    QStringList secondCheck;
    // The timer fires 50 ms in, while the trigger below is still inside the check's wait, so it
    // runs from the events that wait keeps processing.
    QTimer::singleShot(50, &form, [&] {
        QTest::keyClicks(form.RichEdit1, QStringLiteral("typed"));
        // Busy() being true here shows that the typing landed while the request was still open.
        typedDuringCheck = form.getFileDialog().NMHTTP1->Busy();
        // A second check, or Get File, while the first waits is refused at once,
        // before the document is given up, in the status line: a box would
        // open inside the running check's wait.
        trigger(form, "chkUdates");
        secondCheck << form.StatusLine->currentMessage();
        form.StatusLine->clearMessage();
        trigger(form, "GetFile1");
        secondCheck << form.StatusLine->currentMessage();
        secondCheck << prompts.errors();
    });
    trigger(form, "chkUdates");
    QVERIFY(typedDuringCheck);
    QCOMPARE(form.RichEdit1->documentText(), QStringLiteral("typed"));
    QCOMPARE(
        secondCheck,
        QStringList(2, QStringLiteral("A request is already running; wait until it has ended.")));
    QCOMPARE(prompts.questions(), 1); // the check's own answer, no save question
    QVERIFY(!form.get->isVisible());
    // One connection shows that the refused second check never reached the server.
    QCOMPARE(slow.connections, 1);
    // The body is only spaces, not "new", so the first check still ends with the no-update box.
    QCOMPARE(prompts.boxes.last().text, QStringLiteral("No updates available."));
}

void TestUpdateCheck::noUpdateBoxWithoutCaption() {
    // The real box, as the desktop gets it. An empty title would reach X11 as
    // the program's name, which the window system puts in place of nothing.
    WorkDir dir;
    ScriptedHttpServer server({{answer("old")}});
    setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    TMainForm form;
    QString text;
    QString title;
    // The handler reads the text and the title the window system received, falling back to the
    // widget's title when there is no native window, then accepts the box so the check can return.
    const auto close = test::whenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        title = box->windowHandle() ? box->windowHandle()->title() : box->windowTitle();
        box->accept();
    });
    trigger(form, "chkUdates");
    QCOMPARE(text, QStringLiteral("No updates available."));
    // The title must be non-empty yet only whitespace, so the window system gets something and
    // shows a blank title.
    QVERIFY2(!title.isEmpty() && title.trimmed().isEmpty(), qPrintable(title));
}

void TestUpdateCheck::quittingDuringCheckEndsCleanly() {
    WorkDir dir;
    ScriptedHttpServer silent({{QByteArray(), -1, false, true}});
    setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(silent.port()));
    ScriptedPrompts prompts;
    TMainForm form;
    QElapsedTimer clock;
    clock.start();
    // Asking the event loop to exit 100 ms in is what ends the check's wait here.
    QTimer::singleShot(100, &form, [] { QCoreApplication::exit(0); });
    trigger(form, "chkUdates");
    // The wait ended as cancelled: no box, no answer taken for complete.
    QVERIFY(clock.elapsed() < 4000);
    QCOMPARE(prompts.boxes.size(), 0);
    // No request is left open after the cancelled wait.
    QVERIFY(!form.getFileDialog().NMHTTP1->Busy());
}

TAVIRO_TEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
