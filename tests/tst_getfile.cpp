// Get File as the user meets it: the command's reset, the dialog, the fetch into
// the editor through "getfile.fil", the cookie notice, giving up during a fetch.
#include "Application.h"
#include "ByteMemo.h"
#include "Gf.h"
#include "HttpServer.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "NMHTTP.h"
#include "PageLoad.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"
#include "UpdateCheck.h"
#include "UserInput.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTimer>

using namespace taviro;
using namespace taviro::test;

namespace {

// Records, with every box, what the editor held when the box came up.
class WatchingPrompts : public ScriptedPrompts {
public:
    TMainForm* form = nullptr;
    QStringList editorAtBox;
    QList<bool> dialogVisibleAtBox;
    MsgResult messageBox(const MessageRequest& request) override {
        editorAtBox << (form ? form->RichEdit1->documentText() : QString());
        dialogVisibleAtBox << (form && form->get && form->get->isVisible());
        return ScriptedPrompts::messageBox(request);
    }
};

QByteArray ok(const QByteArray& body, const QByteArray& extra = {}) {
    return "HTTP/1.0 200 OK\r\n" + extra + "\r\n" + body;
}

// Gives up in the Get File dialog as the user does: "Cancel" clicked on screen,
// "close" (the close box), "Exit" (File > Exit) or "Esc" pressed.
void giveUp(Tget* get, const QString& how) {
    if (how == QLatin1String("Cancel"))
        QTest::mouseClick(get->windowHandle(), Qt::LeftButton, {},
                          get->Cancle->mapTo(get, get->Cancle->rect().center()));
    else if (how == QLatin1String("close"))
        get->close();
    else if (how == QLatin1String("Exit"))
        get->Exit1Click();
    else
        QTest::keyClick(get->windowHandle(), Qt::Key_Escape);
}

} // namespace

class TestGetFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = QStringLiteral("Taviro"); }
    void dialogLayout();
    void pageIntoEditor_data();
    void pageIntoEditor();
    void cookieNoticeAfterThePage();
    void failureKeepsDialogOpen();
    void silentServerTimesOut();
    void closeDuringFetchEndsIt_data();
    void closeDuringFetchEndsIt();
    void giveUpWhileThePageIsLaid_data();
    void giveUpWhileThePageIsLaid();
    void secondGetRefused();
    void eachOpeningStartsWithoutProgress_data();
    void eachOpeningStartsWithoutProgress();
    void progressShown();
    void enterAndEscDoNothing();
    void cancelLeavesEmptyUntitledAndAddressStays();
    void saveQuestionCancelledLeavesDocument();
    // Last: once the application has been told to quit, no later event loop runs.
    void quittingDuringFetchShowsNothing();
};

void TestGetFile::dialogLayout() {
    TMainForm form;
    Tget& get = form.getFileDialog();
    QCOMPARE(get.windowTitle(), QStringLiteral("Get File"));
    QCOMPARE(get.getFile->text(), QStringLiteral("Get file"));
    QCOMPARE(get.Cancle->text(), QStringLiteral("Cancel"));
    QVERIFY(get.Label1->text().startsWith(QStringLiteral("Example: ")));
    QVERIFY(get.Label1->text().endsWith(QStringLiteral("/index.php")));
    QVERIFY(get.Label1->font().italic());
    QCOMPARE(get.Label1->buddy(), get.Edit1);
    QVERIFY(!get.getFile->isDefault() && !get.getFile->autoDefault());
    QVERIFY(!get.Cancle->isDefault() && !get.Cancle->autoDefault());
    QVERIFY(get.Memo1->isHidden());
    QVERIFY(get.findChild<QMenuBar*>(QStringLiteral("MainMenu1")));
    for (const char* name : {"Exit1", "Copy1", "Paste1"}) {
        auto* item = get.findChild<QAction*>(QLatin1String(name));
        QVERIFY2(item && item->shortcut().isEmpty(), name);
    }
    QVERIFY(get.findChild<TNMHTTP*>(QStringLiteral("NMHTTP1")));
    // Ctrl+G reaches the command.
    QCOMPARE(form.findChild<QAction*>(QStringLiteral("GetFile1"))->shortcut(),
             QKeySequence(QStringLiteral("Ctrl+G")));
}

void TestGetFile::pageIntoEditor_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("editor");

    QTest::newRow("CR LF page") << ok("<html>\r\n<p>hi</p>\r\n</html>")
                                << QByteArray("<html>\r\n<p>hi</p>\r\n</html>")
                                << "<html>\n<p>hi</p>\n</html>";
    QTest::newRow("LF only: one line per LF, the file keeps LF")
        << ok("a\nb\n\nc") << QByteArray("a\nb\n\nc") << "a\nb\n\nc";
    QTest::newRow("NUL cuts the page")
        << ok(QByteArray("before\r\n") + '\0' + "after") << QByteArray("before\r\n") << "before\n";
    QTest::newRow("404 page, no message")
        << QByteArray("HTTP/1.0 404 Not Found\r\n\r\n<h1>Not here</h1>")
        << QByteArray("<h1>Not here</h1>") << "<h1>Not here</h1>";
    QTest::newRow("single-byte characters")
        << ok("caf\xe9 \x80") << QByteArray("caf\xe9 \x80") << "caf\u00e9 \u20ac";
}

void TestGetFile::pageIntoEditor() {
    QFETCH(QByteArray, answer);
    WorkDir dir;
    ScriptedHttpServer server({{answer}});
    WatchingPrompts prompts;
    TMainForm form;
    form.show();
    const auto atDialog = whenModal<Tget>([&](Tget* get) {
        get->Edit1->setText(server.address(QStringLiteral("/page.htm")));
        get->getFile->click();
    });
    trigger(form, "GetFile1");
    QVERIFY(!form.get->isVisible());
    QTEST(readBytes(dir.file(QStringLiteral("getfile.fil"))), "file");
    QTEST(form.RichEdit1->documentText(), "editor");
    QVERIFY(!form.RichEdit1->Modified());
    QCOMPARE(form.DocumentName(), QString());
    QCOMPARE(form.windowTitle(), QStringLiteral("Taviro 1.5 "));
    QCOMPARE(prompts.boxes.size(), 0);
    QCOMPARE(server.requests.value(0),
             QByteArray("GET /page.htm HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
}

void TestGetFile::cookieNoticeAfterThePage() {
    WorkDir dir;
    ScriptedHttpServer server({{ok("<p>\r\n", "Set-Cookie: s=1\r\nSet-Cookie: id=9; path=/\r\n")}});
    WatchingPrompts prompts;
    TMainForm form;
    prompts.form = &form;
    const auto answer = whenModal<Tget>([&](Tget* get) {
        get->Edit1->setText(server.address());
        get->getFile->click();
    });
    trigger(form, "GetFile1");
    QCOMPARE(prompts.boxes.size(), 1);
    const MessageRequest& box = prompts.boxes[0];
    QCOMPARE(box.text, QStringLiteral("Cookie:/nid=9; path=/"));
    QCOMPARE(box.caption, QStringLiteral("Taviro"));
    QCOMPARE(box.icon, MsgIcon::None);
    QVERIFY(box.buttons == MsgButtons::Ok);
    // The page was in the editor when the notice came, and the dialog still open.
    QCOMPARE(prompts.editorAtBox[0], QStringLiteral("<p>\n"));
    QVERIFY(prompts.dialogVisibleAtBox[0]);
    QVERIFY(!form.get->isVisible());
}

void TestGetFile::failureKeepsDialogOpen() {
    WorkDir dir;
    quint16 port;
    {
        QTcpServer gone;
        gone.listen(QHostAddress::LocalHost, 0);
        port = gone.serverPort();
    }
    WatchingPrompts prompts;
    TMainForm form;
    form.RichEdit1->replaceText(QStringLiteral("old text"));
    const QStringList addresses = {QString(), QStringLiteral("127.0.0.1:%1/x").arg(port),
                                   QStringLiteral("ftp://127.0.0.1/")};
    bool stayedOpen = true;
    QString typedAfter;
    const auto answer = whenModal<Tget>([&](Tget* get) {
        for (const QString& a : addresses) {
            get->Edit1->setText(a);
            get->getFile->click();
            stayedOpen = stayedOpen && get->isVisible();
        }
        typedAfter = get->Edit1->text();
        get->Cancle->click();
    });
    trigger(form, "GetFile1");
    QVERIFY(stayedOpen);
    QCOMPARE(typedAfter, addresses.last());
    QCOMPARE(prompts.errors(),
             QStringList({"Empty URL.", "Connection Failed.",
                          "Only http:// and https:// addresses can be fetched, not ftp://."}));
    QCOMPARE(form.RichEdit1->documentText(), QString());
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("getfile.fil"))));
}

void TestGetFile::silentServerTimesOut() {
    WorkDir dir;
    ScriptedHttpServer silent({{QByteArray(), -1, false, true}});
    WatchingPrompts prompts;
    TMainForm form;
    qint64 waited = -1;
    const auto answer = whenModal<Tget>([&](Tget* get) {
        get->Edit1->setText(silent.address());
        QElapsedTimer clock;
        clock.start();
        get->getFile->click();
        waited = clock.elapsed();
        get->Cancle->click();
    });
    trigger(form, "GetFile1");
    QCOMPARE(prompts.errors(), QStringList{"Socket readln aborted."});
    // A server that says nothing is given about five seconds: neither much less
    // nor much more.
    QVERIFY2(waited >= 4000 && waited <= 8000, qPrintable(QString::number(waited)));
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("getfile.fil"))));
}

void TestGetFile::closeDuringFetchEndsIt_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel clicked on screen") << QStringLiteral("Cancel");
    QTest::newRow("close box") << QStringLiteral("close");
    QTest::newRow("File > Exit") << QStringLiteral("Exit");
    // Stops the fetch and leaves the dialog open for another address.
    QTest::newRow("Esc") << QStringLiteral("Esc");
}

// A server that sends part of the page and then nothing, the connection left
// open: the user who gives up does not wait for the time-out. The fetch ends at
// once and says so while the dialog is still up; then the dialog closes, with
// no page and no work file.
void TestGetFile::closeDuringFetchEndsIt() {
    QFETCH(QString, how);
    WorkDir dir;
    const QByteArray answer = ok(QByteArray(4000, 'q'), "Content-Length: 4000\r\n");
    ScriptedHttpServer server({{answer, answer.size() - 3000}}, 20);
    WatchingPrompts prompts;
    TMainForm form;
    prompts.form = &form;
    bool openAfterClose = false;
    bool openAfterEsc = false;
    QString progressAtClose;
    QElapsedTimer sinceClose;
    const auto atDialog = whenModal<Tget>([&](Tget* get) {
        const auto closeMeanwhile = runAfter(300, [&, get] {
            progressAtClose = get->findChild<QLabel*>(QStringLiteral("ProgressLabel"))->text();
            sinceClose.start();
            giveUp(get, how);
            openAfterClose = get->isVisible();
        });
        get->Edit1->setText(server.address());
        get->getFile->click();
        // After Esc the dialog is still there once the fetch has ended.
        if (how == QLatin1String("Esc")) {
            openAfterEsc = get->isVisible();
            get->Cancle->click();
        }
    });
    trigger(form, "GetFile1");
    // Well inside the five seconds the server's silence would take to time out.
    QVERIFY2(sinceClose.isValid() && sinceClose.elapsed() < 2500,
             qPrintable(QString::number(sinceClose.elapsed())));
    // The page was on its way.
    QVERIFY2(progressAtClose.endsWith(QLocale().toString(4000) + QStringLiteral(" bytes")),
             qPrintable(progressAtClose));
    QVERIFY(openAfterClose);
    QCOMPARE(prompts.errors(), QStringList{"The request was cancelled."});
    // The message showed while the dialog was still up; the close came after it.
    QVERIFY(prompts.dialogVisibleAtBox.value(0));
    QCOMPARE(openAfterEsc, how == QLatin1String("Esc"));
    QVERIFY(!form.get->isVisible());
    QCOMPARE(form.RichEdit1->documentText(), QString());
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("getfile.fil"))));
}

void TestGetFile::giveUpWhileThePageIsLaid_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel clicked on screen") << QStringLiteral("Cancel");
    QTest::newRow("close box") << QStringLiteral("close");
    QTest::newRow("Esc") << QStringLiteral("Esc");
}

// A large page has come and is being laid in the editor, the dialog still on
// top of the main window, whose own Cancel cannot be reached behind it. The
// dialog's Cancel and close box end the load and close the dialog; Esc ends the
// load and leaves the dialog open for another address. No message: the user
// asked for it, and no page is shown.
void TestGetFile::giveUpWhileThePageIsLaid() {
    QFETCH(QString, how);
    WorkDir dir;
    QByteArray page;
    for (int i = 1; i <= 300000; ++i)
        page += "line " + QByteArray::number(i) + " alpha beta gamma\r\n";
    ScriptedHttpServer server({{ok(page)}}, 1024 * 1024);
    const qint64 threshold = PageLoad::backgroundThreshold;
    PageLoad::backgroundThreshold = 0;
    const auto restore = qScopeGuard([&] { PageLoad::backgroundThreshold = threshold; });
    WatchingPrompts prompts;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    bool acted = false;
    bool statusCancelShown = false;
    bool openAfterEsc = false;
    connect(form.StatusLine, &QStatusBar::messageChanged, &form, [&](const QString& message) {
        if (acted || !message.startsWith(QStringLiteral("Opening getfile.fil")))
            return;
        acted = true;
        for (QPushButton* b : form.StatusLine->findChildren<QPushButton*>())
            statusCancelShown |= b->isVisible();
        QTimer::singleShot(0, &form, [&] {
            Tget* get = form.get;
            giveUp(get, how);
            if (how == QLatin1String("Esc")) {
                // Once the load has given up, the dialog is still there.
                QTimer::singleShot(200, get, [&, get] {
                    openAfterEsc = get->isVisible();
                    get->Cancle->click();
                });
            }
        });
    });
    const auto atDialog = whenModal<Tget>([&](Tget* get) {
        get->Edit1->setText(server.address());
        get->getFile->click();
    });
    trigger(form, "GetFile1");
    QVERIFY(acted);
    QVERIFY(!statusCancelShown);
    QCOMPARE(openAfterEsc, how == QLatin1String("Esc"));
    QCOMPARE(prompts.errors(), QStringList());
    QVERIFY(!form.get->isVisible());
    QCOMPARE(form.RichEdit1->documentText(), QString());
    QVERIFY(!form.RichEdit1->isReadOnly());
    QCOMPARE(form.StatusLine->currentMessage(), QString());
}

void TestGetFile::secondGetRefused() {
    // Pressed again, by mouse or keyboard, while the page is on its way: the
    // fetch goes on undisturbed, and no box opens inside its wait.
    WorkDir dir;
    QByteArray page;
    for (int i = 0; page.size() < 3000; ++i)
        page += QByteArray::number(i) + ' ';
    ScriptedHttpServer server({{ok(page)}}, 20);
    WatchingPrompts prompts;
    TMainForm form;
    form.show();
    bool enabledDuringFetch = true;
    const auto answer = whenModal<Tget>([&](Tget* get) {
        const auto pressAgain = runAfter(30, [get, &enabledDuringFetch] {
            enabledDuringFetch = get->getFile->isEnabled();
            get->getFile->click();
            get->getFile->setFocus();
            QTest::keyClick(get->getFile, Qt::Key_Space);
        });
        get->Edit1->setText(server.address());
        get->getFile->click();
    });
    trigger(form, "GetFile1");
    QVERIFY(!enabledDuringFetch);
    QCOMPARE(prompts.boxes.size(), 0);
    QCOMPARE(server.connections, 1);
    QCOMPARE(form.RichEdit1->documentText(), QString::fromLatin1(page));
    QVERIFY(form.get->getFile->isEnabled());
}

void TestGetFile::eachOpeningStartsWithoutProgress_data() {
    QTest::addColumn<bool>("updateCheckFirst");
    QTest::newRow("after a failed fetch") << false;
    QTest::newRow("after the update check") << true;
}

void TestGetFile::eachOpeningStartsWithoutProgress() {
    QFETCH(bool, updateCheckFirst);
    WorkDir dir;
    // A page that breaks off: the progress shows some bytes, then the fetch fails.
    const QByteArray page = ok(QByteArray(4000, 'p'), "Content-Length: 9000\r\n");
    ScriptedHttpServer server({{page, 3000, true}, {ok("new")}});
    setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    ScriptedPrompts prompts;
    TMainForm form;
    auto* label = form.getFileDialog().findChild<QLabel*>(QStringLiteral("ProgressLabel"));
    QVERIFY(label);
    QString afterFirst;
    QString atSecondOpening = QStringLiteral("<not shown>");
    if (updateCheckFirst) {
        // The check reads its file through the dialog's client while the
        // dialog is hidden; nothing of that belongs to the dialog.
        ScriptedHttpServer checkServer({{ok("no")}}, 1);
        setUpdateServer(QStringLiteral("http://127.0.0.1:%1").arg(checkServer.port()));
        trigger(form, "chkUdates");
        afterFirst = prompts.boxes.value(0).text;
    } else {
        const auto first = whenModal<Tget>([&](Tget* get) {
            get->Edit1->setText(server.address());
            get->getFile->click();
            afterFirst = label->text();
            get->Cancle->click();
        });
        trigger(form, "GetFile1");
    }
    const auto second = whenModal<Tget>([&](Tget* get) {
        atSecondOpening = label->text();
        get->Cancle->click();
    });
    trigger(form, "GetFile1");
    setUpdateServer(QString());
    // The first step really left something behind to clear.
    QVERIFY2(updateCheckFirst ? afterFirst == QStringLiteral("No updates available.")
                              : afterFirst.contains(QStringLiteral("bytes")),
             qPrintable(afterFirst));
    QCOMPARE(atSecondOpening, QString());
}

void TestGetFile::progressShown() {
    WorkDir dir;
    const QByteArray page(6000, 'm');
    // About half a second on the way, so the display has several chances to change.
    ScriptedHttpServer server({{ok(page, "Content-Length: 6000\r\n")}}, 12);
    ScriptedPrompts prompts;
    TMainForm form;
    QStringList seen;
    QStringList texts;
    const auto answer = whenModal<Tget>([&](Tget* get) {
        auto* progress = get->findChild<QLabel*>(QStringLiteral("ProgressLabel"));
        QVERIFY(progress);
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            if (seen.isEmpty() || seen.last() != progress->text())
                seen << progress->text();
        });
        sampler.start(20);
        get->Edit1->setText(server.address());
        texts << get->getFile->text() << get->Cancle->text() << get->windowTitle();
        get->getFile->click();
    });
    trigger(form, "GetFile1");
    // With a length: "<n> of 6,000 bytes", rising; the dialog's own texts unchanged.
    QVERIFY2(seen.size() >= 3, qPrintable(seen.join(" | ")));
    QVERIFY2(seen.last().endsWith(QLocale().toString(6000) + QStringLiteral(" bytes")),
             qPrintable(seen.join(" | ")));
    QVERIFY2(seen.filter(QStringLiteral(" of ")).size() >= 2, qPrintable(seen.join(" | ")));
    QCOMPARE(texts, QStringList({"Get file", "Cancel", "Get File"}));
    QCOMPARE(form.RichEdit1->documentText(), QString::fromLatin1(page));
}

void TestGetFile::enterAndEscDoNothing() {
    WorkDir dir;
    ScriptedHttpServer server({{ok("x")}});
    ScriptedPrompts prompts;
    TMainForm form;
    form.show();
    bool openAfterKeys = false;
    const auto answer = whenModal<Tget>([&](Tget* get) {
        get->Edit1->setText(server.address());
        get->Edit1->setFocus();
        QTest::keyClick(get->Edit1, Qt::Key_Return);
        QTest::keyClick(get->Edit1, Qt::Key_Enter);
        QTest::keyClick(get->Edit1, Qt::Key_Escape);
        openAfterKeys = get->isVisible();
        get->Cancle->click();
    });
    trigger(form, "GetFile1");
    QVERIFY(openAfterKeys);
    // A fetch started by a key would have run to its end inside that key press.
    QCOMPARE(server.connections, 0);
}

void TestGetFile::cancelLeavesEmptyUntitledAndAddressStays() {
    WorkDir dir;
    writeBytes(dir.file(QStringLiteral("doc.htm")), "doc\r\n");
    ScriptedPrompts prompts;
    TMainForm form({dir.file(QStringLiteral("doc.htm"))});
    QCOMPARE(form.RichEdit1->documentText(), QStringLiteral("doc\n"));
    const auto firstDialog = whenModal<Tget>([&](Tget* get) {
        get->Edit1->setText(QStringLiteral("example.org/kept.htm"));
        get->Cancle->click();
    });
    trigger(form, "GetFile1");
    QCOMPARE(form.RichEdit1->documentText(), QString());
    QCOMPARE(form.DocumentName(), QString());
    QVERIFY(!form.RichEdit1->Modified());
    QCOMPARE(form.windowTitle(), QStringLiteral("Taviro 1.5 "));

    QString shown;
    const auto secondDialog = whenModal<Tget>([&](Tget* get) {
        shown = get->Edit1->text();
        get->Exit1Click();
    });
    trigger(form, "GetFile1");
    QCOMPARE(shown, QStringLiteral("example.org/kept.htm"));
    QCOMPARE(prompts.boxes.size(), 0);
}

void TestGetFile::saveQuestionCancelledLeavesDocument() {
    WorkDir dir;
    ScriptedPrompts prompts;
    prompts.boxAnswers = {MsgResult::Cancel};
    TMainForm form;
    form.RichEdit1->replaceText(QStringLiteral("edited"));
    form.RichEdit1->setModified(true);
    bool shown = false;
    const auto answer = whenModal<Tget>([&](Tget* get) {
        shown = true;
        get->Cancle->click();
    });
    // Shown at all, the dialog would have been answered before the command returned.
    trigger(form, "GetFile1");
    QVERIFY(!shown);
    QCOMPARE(prompts.questions(), 1);
    QCOMPARE(form.RichEdit1->documentText(), QStringLiteral("edited"));
    QVERIFY(form.RichEdit1->Modified());
}

void TestGetFile::quittingDuringFetchShowsNothing() {
    WorkDir dir;
    ScriptedHttpServer silent({{QByteArray(), -1, false, true}});
    ScriptedPrompts prompts;
    TMainForm form;
    QElapsedTimer clock;
    const auto answer = whenModal<Tget>([&](Tget* get) {
        const auto quit = runAfter(100, [] { QCoreApplication::exit(0); });
        get->Edit1->setText(silent.address());
        clock.start();
        get->getFile->click();
    });
    trigger(form, "GetFile1");
    // The wait ended as cancelled, well before its time-out, and nothing was shown
    // or taken for a page.
    QVERIFY(clock.elapsed() < 4000);
    QCOMPARE(prompts.boxes.size(), 0);
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("getfile.fil"))));
    QVERIFY(!form.get->NMHTTP1->Busy());
}

TAVIRO_TEST_MAIN(TestGetFile)
#include "tst_getfile.moc"
