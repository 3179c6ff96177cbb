// Upload to real FTP servers from Debian, started on 127.0.0.1 by the fixture.

#include "Application.h"
#include "DialogChildren.h"
#include "Exceptions.h"
#include "FTP.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "NMFTP.h"
#include "RealFtpServer.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "Socket.h"
#include "TestDirs.h"
#include "TestMain.h"
#include "UserInput.h"

#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;

namespace {

// Every byte a page may hold, CR LF line breaks, a no-break space.
QByteArray document() {
    QByteArray bytes = "<html>\r\n<p>caf\xe9\xa0\x80 \x9d</p>\r\n";
    for (int i = 0x20; i < 0x100; ++i)
        bytes += char(i);
    return bytes + "\r\n</html>\r\n";
}

// What the server stores. pyftpdlib starts in ASCII type and, as no TYPE
// command is ever sent, stays in it: it stores each CR LF as the local line
// break, LF. vsftpd stores the bytes as they come.
QByteArray storedForm(const QString& kind, QByteArray bytes) {
    if (kind == "pyftpdlib")
        bytes.replace("\r\n", "\n");
    return bytes;
}

void setField(TFTP& dialog, const char* field, const QString& text) {
    dialog.findChild<QLineEdit*>(QLatin1String(field))->setText(text);
}

template <class F> QString failure(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

} // namespace

class TestFtpServers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = "Taviro"; }
    void servers_data();
    void ctrlUOnAnEditedDocument_data() { servers_data(); }
    void ctrlUOnAnEditedDocument();
    void uploadThroughTheDialog_data() { servers_data(); }
    void uploadThroughTheDialog();
    void refusals_data() { servers_data(); }
    void refusals();
    void portToAnotherAddressIsRefused_data() { servers_data(); }
    void portToAnotherAddressIsRefused();
    void abortThenUploadAgain_data() { servers_data(); }
    void abortThenUploadAgain();
    void passiveUpload();
    void pageEncodingsInEachMode_data();
    void pageEncodingsInEachMode();
    void secondClickLeavesTheUploadWhole_data() { servers_data(); }
    void secondClickLeavesTheUploadWhole();

private:
    // Starts the row's server, or skips the row when its program is missing.
    bool startServer(RealFtpServer& server);
};

void TestFtpServers::servers_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("pyftpdlib") << "pyftpdlib";
    QTest::newRow("vsftpd") << "vsftpd";
}

bool TestFtpServers::startServer(RealFtpServer& server) {
    if (server.program().isEmpty())
        return false;
    if (!server.start())
        qFatal("%s did not start: %s", qPrintable(server.kind()), qPrintable(server.error()));
    return true;
}

void TestFtpServers::ctrlUOnAnEditedDocument() {
    // As a user does it: type into the editor, Ctrl+U, then Connect, Change Dir
    // and Upload in the dialog, Close.
    QFETCH(QString, kind);
    RealFtpServer server(kind);
    if (!startServer(server))
        QSKIP("the server's program is not installed");
    QVERIFY(QDir(server.root()).mkdir("www"));
    WorkDir dir;
    ScriptedPrompts prompts;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // A Windows-1252 page: the work file holds its single bytes.
    form.setDocumentFormat({DocumentFile::TextEncoding::Windows1252, false});
    form.RichEdit1->setFocus();
    // Typed as key events carrying their text, as a keyboard layout sends them.
    typeText(form.RichEdit1, QString::fromUtf8("<p>caf\u00e9\u00a0ok</p>"));
    QTest::keyClick(form.RichEdit1, Qt::Key_Return);
    QTest::keyClicks(form.RichEdit1, "end");
    QVERIFY(form.RichEdit1->Modified());

    QStringList statuses;
    const auto answer = test::whenModal<TFTP>([&](TFTP* d) {
        connect(d, &TFTP::statusTextSet, d, [&](const QString& s) { statuses << s; });
        setField(*d, "HostTxt", "127.0.0.1");
        setField(*d, "PortTxt", QString::number(server.port()));
        setField(*d, "UserTxt", server.user());
        setField(*d, "PassTxt", server.password());
        setField(*d, "DirTxt", "www");
        setField(*d, "Edit4", "index.htm");
        click(*d, "Button1");
        click(*d, "Button5");
        click(*d, "Button10");
        click(*d, "Button4");
    });
    QTest::keyClick(&form, Qt::Key_U, Qt::ControlModifier);
    QCOMPARE(prompts.errors(), QStringList{});
    QCOMPARE(statuses,
             (QStringList{"Connecting...", "Connected", "Dir Changed", "Uploading", "Done"}));
    const QByteArray typed = "<p>caf\xe9\xa0ok</p>\r\nend";
    QCOMPARE(readBytes(dir.file("upload.fil")), typed);
    QCOMPARE(readBytes(server.root() + "/www/index.htm"), storedForm(kind, typed));
    QVERIFY(form.RichEdit1->Modified());
}

void TestFtpServers::uploadThroughTheDialog() {
    QFETCH(QString, kind);
    RealFtpServer server(kind);
    if (!startServer(server))
        QSKIP("the server's program is not installed");
    QVERIFY(QDir(server.root()).mkdir("web site"));

    WorkDir dir;
    writeBytes(dir.file("upload.fil"), document());
    ScriptedPrompts prompts;
    TFTP dialog;
    setField(dialog, "HostTxt", "127.0.0.1");
    setField(dialog, "PortTxt", QString::number(server.port()));
    setField(dialog, "UserTxt", server.user());
    setField(dialog, "PassTxt", server.password());
    setField(dialog, "DirTxt", "web site");
    setField(dialog, "Edit4", "my page.htm");
    QSignalSpy statuses(&dialog, &TFTP::statusTextSet);
    click(dialog, "Button1");
    click(dialog, "Button5");
    click(dialog, "Button10");
    // Again under the work file's own name.
    setField(dialog, "Edit4", "");
    click(dialog, "Button10");
    click(dialog, "Button2");
    QCOMPARE(prompts.errors(), QStringList{});
    QStringList texts;
    for (const QList<QVariant>& args : statuses)
        texts << args.at(0).toString();
    QCOMPARE(texts, (QStringList{"Connecting...", "Connected", "Dir Changed", "Uploading", "Done",
                                 "Uploading", "Done", "Disconnected"}));
    QCOMPARE(readBytes(server.root() + "/web site/my page.htm"), storedForm(kind, document()));
    QCOMPARE(readBytes(server.root() + "/web site/upload.fil"), storedForm(kind, document()));
}

void TestFtpServers::refusals() {
    QFETCH(QString, kind);
    RealFtpServer server(kind);
    if (!startServer(server))
        QSKIP("the server's program is not installed");
    TNMFTP client;
    client.Host = "127.0.0.1";
    client.Port = server.port();
    client.WaitLimitMs = 20000;
    // pyftpdlib refuses the password; vsftpd, anonymous only, already the user.
    client.UserID = kind == "vsftpd" ? "bob" : server.user();
    client.Password = "wrong";
    const QString refused = failure([&] { client.Connect(); });
    QVERIFY2(refused.startsWith("530 ") && refused.endsWith("\r\n"), qPrintable(refused));
    QVERIFY(!client.Connected());

    client.UserID = server.user();
    client.Password = server.password();
    QCOMPARE(failure([&] { client.Connect(); }), QString());
    QVERIFY(client.Connected());
    const QString noDir = failure([&] { client.ChangeDir("no such folder"); });
    QVERIFY2(noDir.startsWith("550 "), qPrintable(noDir));
    QVERIFY(client.Connected());
    QCOMPARE(failure([&] { client.Disconnect(); }), QString());
}

void TestFtpServers::portToAnotherAddressIsRefused() {
    // The servers are set up as a careful administrator would: a PORT naming an
    // address other than the client's own is refused. The client never sends
    // one (the uploads above pass), and this is why it must not.
    QFETCH(QString, kind);
    RealFtpServer server(kind);
    if (!startServer(server))
        QSKIP("the server's program is not installed");
    TSocket control;
    QCOMPARE(control.connectTo(QHostAddress::LocalHost, server.port(), 10000), SockStatus::Ok);
    auto exchange = [&](const QByteArray& command) {
        if (!command.isEmpty())
            control.write(command + "\r\n", 10000);
        QByteArray line;
        control.readLine(line, 65536, 10000);
        return line;
    };
    QVERIFY(exchange({}).startsWith("220"));
    QVERIFY(exchange("USER " + server.user().toLatin1()).startsWith("331"));
    QVERIFY(exchange("PASS " + server.password().toLatin1()).startsWith("230"));
    const QByteArray reply = exchange("PORT 127,0,0,2,200,10");
    QVERIFY2(reply.startsWith("5"), reply.constData());
}

void TestFtpServers::abortThenUploadAgain() {
    QFETCH(QString, kind);
    RealFtpServer server(kind);
    if (!startServer(server))
        QSKIP("the server's program is not installed");
    WorkDir dir;
    QByteArray big;
    while (big.size() < 48 * 1024 * 1024)
        big += "a line of the page being uploaded\n";
    writeBytes(dir.file("upload.fil"), big);
    ScriptedPrompts prompts;
    TFTP dialog;
    setField(dialog, "HostTxt", "127.0.0.1");
    setField(dialog, "PortTxt", QString::number(server.port()));
    setField(dialog, "UserTxt", server.user());
    setField(dialog, "PassTxt", server.password());
    click(dialog, "Button1");
    QCOMPARE(dialog.StatusText(), QString("Connected"));

    // Abort as soon as the data starts to flow.
    bool once = false;
    connect(dialog.NMFTP1, &TNMFTP::uploadProgress, &dialog, [&] {
        if (!once) {
            once = true;
            QTimer::singleShot(0, &dialog, [&] { click(dialog, "Button9"); });
        }
    });
    click(dialog, "Button10");
    QCOMPARE(dialog.StatusText(), QString("Aborted"));
    QCOMPARE(prompts.errors(), QStringList{"Socket send aborted."});
    QVERIFY(dialog.NMFTP1->Connected());

    click(dialog, "Button10");
    QCOMPARE(prompts.errors(), QStringList{"Socket send aborted."});
    QCOMPARE(dialog.StatusText(), QString("Done"));
    QVERIFY(readBytes(server.root() + "/upload.fil") == big);
}

void TestFtpServers::passiveUpload() {
    // The client connects to the port the server names; the bytes arrive whole
    // (pyftpdlib in its default ASCII type turns CR LF into LF, as above).
    RealFtpServer server("pyftpdlib");
    if (!startServer(server))
        QSKIP("pyftpdlib is not installed");
    WorkDir dir;
    QByteArray big = document();
    while (big.size() < 3 * 1024 * 1024)
        big += document();
    writeBytes(dir.file("upload.fil"), big);
    TNMFTP client;
    client.Host = "127.0.0.1";
    client.Port = server.port();
    client.UserID = server.user();
    client.Password = server.password();
    client.Passive = true;
    QCOMPARE(failure([&] { client.Connect(); }), QString());
    QCOMPARE(failure([&] { client.Upload("upload.fil", "passive.htm"); }), QString());
    QCOMPARE(failure([&] { client.Upload("upload.fil", ""); }), QString());
    QCOMPARE(failure([&] { client.Disconnect(); }), QString());
    QVERIFY(readBytes(server.root() + "/passive.htm") == storedForm("pyftpdlib", big));
    QVERIFY(readBytes(server.root() + "/upload.fil") == storedForm("pyftpdlib", big));
}

void TestFtpServers::pageEncodingsInEachMode_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QByteArray>("page");
    // Every byte a single-byte page may hold; and a UTF-8 page with characters
    // of two, three and four bytes.
    const QByteArray ansi = document();
    const QByteArray utf8 = QString::fromUtf8("<meta charset=\"utf-8\">\r\n<p>caf\u00e9 "
                                              "\u0441\u0442\u0440\u0430\u043d\u0438\u0446\u0430 "
                                              "\u2713 \U0001F600\u00a0end</p>\r\n")
                                .toUtf8();
    for (const char* kind : {"pyftpdlib", "vsftpd"}) {
        for (const bool passive : {false, true}) {
            const QString mode = passive ? "passive" : "active";
            QTest::addRow("%s, %s, Windows-1252", kind, qPrintable(mode))
                << kind << passive << ansi;
            QTest::addRow("%s, %s, UTF-8", kind, qPrintable(mode)) << kind << passive << utf8;
        }
    }
}

void TestFtpServers::pageEncodingsInEachMode() {
    // The page as the editor opened it, through the Upload command and its
    // dialog, in the mode the dialog's box chooses.
    QFETCH(QString, kind);
    QFETCH(bool, passive);
    QFETCH(QByteArray, page);
    RealFtpServer server(kind);
    if (!startServer(server))
        QSKIP("the server's program is not installed");
    WorkDir dir;
    writeBytes(dir.file("page.htm"), page);
    ScriptedPrompts prompts;
    TMainForm form({dir.file("page.htm")});
    QStringList statuses;
    bool passiveChosen = false;
    const auto answer = test::whenModal<TFTP>([&](TFTP* d) {
        connect(d, &TFTP::statusTextSet, d, [&](const QString& s) { statuses << s; });
        setField(*d, "HostTxt", "127.0.0.1");
        setField(*d, "PortTxt", QString::number(server.port()));
        setField(*d, "UserTxt", server.user());
        setField(*d, "PassTxt", server.password());
        setField(*d, "Edit4", "page.htm");
        if (passive)
            d->findChild<QCheckBox*>("PassiveBox")->setChecked(true);
        click(*d, "Button1");
        passiveChosen = d->NMFTP1->Passive;
        click(*d, "Button10");
        click(*d, "Button2");
        click(*d, "Button4");
    });
    form.findChild<QAction*>("Upload1")->trigger();
    QCOMPARE(prompts.errors(), QStringList{});
    QCOMPARE(passiveChosen, passive);
    QCOMPARE(statuses,
             (QStringList{"Connecting...", "Connected", "Uploading", "Done", "Disconnected"}));
    QCOMPARE(readBytes(dir.file("upload.fil")), page);
    QCOMPARE(readBytes(server.root() + "/page.htm"), storedForm(kind, page));
}

void TestFtpServers::secondClickLeavesTheUploadWhole() {
    // During a large upload the user clicks Connect, Upload, Change Dir and
    // Disconnect: each is refused without a box, and the upload goes on to
    // its end with every byte on the server.
    QFETCH(QString, kind);
    RealFtpServer server(kind);
    if (!startServer(server))
        QSKIP("the server's program is not installed");
    WorkDir dir;
    QByteArray big;
    for (int i = 0; big.size() < 12 * 1024 * 1024; ++i)
        big += "line " + QByteArray::number(i) + " of a large page\n";
    writeBytes(dir.file("upload.fil"), big);
    ScriptedPrompts prompts;
    TFTP dialog;
    setField(dialog, "HostTxt", "127.0.0.1");
    setField(dialog, "PortTxt", QString::number(server.port()));
    setField(dialog, "UserTxt", server.user());
    setField(dialog, "PassTxt", server.password());
    click(dialog, "Button1");
    QSignalSpy statuses(&dialog, &TFTP::statusTextSet);
    auto* bar = dialog.findChild<QStatusBar*>("StatusBar1");
    QStringList said;
    bool clicked = false;
    connect(dialog.NMFTP1, &TNMFTP::uploadProgress, &dialog, [&](qint64 sent) {
        if (clicked || sent < 1024 * 1024)
            return;
        clicked = true;
        for (const char* b : {"Button1", "Button10", "Button5", "Button2"}) {
            click(dialog, b);
            said << bar->currentMessage();
        }
    });
    click(dialog, "Button10");
    QVERIFY(clicked);
    const QString busy = Application().displayText(TNMFTP::BusyMessage);
    QCOMPARE(said, QStringList(4, busy));
    QCOMPARE(prompts.boxes.size(), 0);
    QStringList texts;
    for (const QList<QVariant>& args : statuses)
        texts << args.at(0).toString();
    QCOMPARE(texts, (QStringList{"Uploading", "Done"}));
    QVERIFY(dialog.NMFTP1->Connected());
    QVERIFY(readBytes(server.root() + "/upload.fil") == big);
}

TAVIRO_TEST_MAIN(TestFtpServers)
#include "tst_ftpservers.moc"
