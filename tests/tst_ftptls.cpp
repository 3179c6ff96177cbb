// FTP over TLS (explicit, AUTH TLS) against real servers started here on
// 127.0.0.1 with certificates of the test's own authority: vsftpd as Debian
// configures it (data connections must resume the control connection's TLS
// session) and pyftpdlib's TLS handler; and a server that refuses AUTH TLS.
#include "Application.h"
#include "CertificateBox.h"
#include "Exceptions.h"
#include "NMFTP.h"
#include "RealFtpServer.h"
#include "ScriptedFtpServer.h"
#include "ScriptedPrompts.h"
#include "TestAuthority.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <QTimer>
#include <QtTest>

using namespace taviro;
using namespace taviro::test;

namespace {

// Every byte value of a Windows-1252 page, CR LF line breaks.
QByteArray windows1252Page() {
    QByteArray bytes = "<html>\r\n<p>caf\xe9\xa0\x80 \x9d</p>\r\n";
    for (int i = 0x20; i < 0x100; ++i)
        bytes += char(i);
    return bytes + "\r\n</html>\r\n";
}

QByteArray utf8Page() {
    return QStringLiteral("<html>\n<meta charset=\"utf-8\">\n<p>\u0441\u0442\u0440\u0430\u043d"
                          "\u0438\u0446\u0430 caf\u00e9 \u2713 \U0001F600</p>\n</html>\n")
        .toUtf8();
}

// pyftpdlib stays in ASCII type, as no TYPE command is sent: it stores CR LF
// as LF. vsftpd stores the bytes as they come.
QByteArray storedForm(const QString& kind, QByteArray bytes) {
    if (kind == "pyftpdlib")
        bytes.replace("\r\n", "\n");
    return bytes;
}

template <class F> QString failure(F&& f) {
    try {
        f();
    } catch (const EAbort&) {
        return QStringLiteral("(silent)");
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

void aim(TNMFTP& client, const RealFtpServer& server, bool passive) {
    client.Host = "127.0.0.1";
    client.Port = server.port();
    client.UserID = server.user();
    client.Password = server.password();
    client.Passive = passive;
    client.Tls = TNMFTP::TlsMode::Explicit;
    client.Trust = &certificateBox();
}

} // namespace

class TestFtpTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void uploads_data();
    void uploads();
    void abortDuringUpload();
    void untrustedCertificate();
    void authTlsRefused_data();
    void authTlsRefused();

private:
    bool startServer(RealFtpServer& server, const QString& certificate = QStringLiteral("good"));
    TestAuthority m_ca;
};

void TestFtpTls::initTestCase() {
    Application().Title = "Taviro";
    QVERIFY2(m_ca.ok(), qPrintable(m_ca.error()));
    m_ca.trustInThisProcess();
}

bool TestFtpTls::startServer(RealFtpServer& server, const QString& certificate) {
    if (server.program().isEmpty())
        return false;
    server.certificate = m_ca.certificate(certificate);
    server.privateKey = m_ca.key(certificate);
    if (!server.start())
        qFatal("%s", qPrintable(server.kind() + " did not start: " + server.error()));
    return true;
}

void TestFtpTls::uploads_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QByteArray>("page");
    for (const char* kind : {"vsftpd", "pyftpdlib"}) {
        for (const bool passive : {false, true}) {
            const QByteArray mode = passive ? "passive" : "active";
            QTest::addRow("%s %s Windows-1252", kind, mode.constData())
                << kind << passive << windows1252Page();
            QTest::addRow("%s %s UTF-8", kind, mode.constData()) << kind << passive << utf8Page();
        }
    }
}

// The page arrives byte for byte, twice on one session (each data connection
// resumes the session), and a page bigger than a few TLS records.
void TestFtpTls::uploads() {
    QFETCH(QString, kind);
    QFETCH(bool, passive);
    QFETCH(QByteArray, page);
    RealFtpServer server(kind);
    if (!startServer(server))
        QSKIP("the server's program is not installed");
    WorkDir dir;
    QByteArray big = page;
    while (big.size() < 2 * 1024 * 1024)
        big += page;
    writeBytes(dir.file("page.htm"), page);
    writeBytes(dir.file("big.htm"), big);
    ScriptedPrompts prompts;
    TNMFTP client;
    aim(client, server, passive);
    QCOMPARE(failure([&] { client.Connect(); }), QString());
    QCOMPARE(failure([&] { client.Upload("page.htm", "page.htm"); }), QString());
    QCOMPARE(failure([&] { client.Upload("big.htm", ""); }), QString());
    QCOMPARE(failure([&] { client.Disconnect(); }), QString());
    QCOMPARE(readBytes(server.root() + "/page.htm"), storedForm(kind, page));
    QVERIFY(readBytes(server.root() + "/big.htm") == storedForm(kind, big));
    // The certificate is the authority's: nothing to ask.
    QCOMPARE(prompts.boxes.size(), 0);
}

void TestFtpTls::abortDuringUpload() {
    RealFtpServer server("vsftpd");
    if (!startServer(server))
        QSKIP("vsftpd is not installed");
    WorkDir dir;
    QByteArray big;
    while (big.size() < 48 * 1024 * 1024)
        big += "a line of the page being uploaded\n";
    writeBytes(dir.file("upload.fil"), big);
    TNMFTP client;
    aim(client, server, true);
    QCOMPARE(failure([&] { client.Connect(); }), QString());
    bool once = false;
    connect(&client, &TNMFTP::uploadProgress, &client, [&] {
        if (!once) {
            once = true;
            QTimer::singleShot(0, &client, [&] { client.Abort(); });
        }
    });
    QCOMPARE(failure([&] { client.Upload("upload.fil", ""); }), QString("Socket send aborted"));
    QVERIFY(client.Connected());
    QVERIFY(readBytes(server.root() + "/upload.fil").size() < big.size());
    // The session goes on: the next upload is whole.
    QCOMPARE(failure([&] { client.Upload("upload.fil", ""); }), QString());
    QVERIFY(readBytes(server.root() + "/upload.fil") == big);
}

// A self-signed certificate: Cancel ends Connect with nothing said; Trust once
// lets the log-in and the data connections through.
void TestFtpTls::untrustedCertificate() {
    RealFtpServer server("vsftpd");
    if (!startServer(server, QStringLiteral("selfsigned")))
        QSKIP("vsftpd is not installed");
    WorkDir dir;
    writeBytes(dir.file("page.htm"), windows1252Page());
    ScriptedPrompts prompts;
    TNMFTP client;
    aim(client, server, true);

    prompts.boxAnswers = {MsgResult::Cancel};
    QCOMPARE(failure([&] { client.Connect(); }), QString("(silent)"));
    QVERIFY(!client.Connected());
    QCOMPARE(prompts.boxes.size(), 1);
    QCOMPARE(prompts.boxes[0].caption, QString("Untrusted certificate"));
    QVERIFY2(prompts.boxes[0].text.contains("self-signed"), qPrintable(prompts.boxes[0].text));
    QVERIFY(certificateBox().trustedFingerprint("127.0.0.1", server.port()).isEmpty());

    prompts.boxAnswers = {MsgResult::TrustOnce};
    QCOMPARE(failure([&] { client.Connect(); }), QString());
    QCOMPARE(failure([&] { client.Upload("page.htm", ""); }), QString());
    QCOMPARE(readBytes(server.root() + "/page.htm"), windows1252Page());
    QCOMPARE(prompts.boxes.size(), 2);
    QVERIFY(certificateBox().trustedFingerprint("127.0.0.1", server.port()).isEmpty());
}

void TestFtpTls::authTlsRefused_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("not understood") << QByteArray("500 AUTH not understood\r\n");
    QTest::newRow("not offered") << QByteArray("534 TLS is not available here\r\n");
    // A server that answers as if TLS had begun, with the wrong code.
    QTest::newRow("wrong code") << QByteArray("200 Whatever\r\n");
}

// The refusal is what Connect reports, and nothing of the log-in goes out in
// clear text.
void TestFtpTls::authTlsRefused() {
    QFETCH(QByteArray, reply);
    ScriptedFtpServer server;
    server.replies["AUTH"] = {reply};
    TNMFTP client;
    client.Host = "127.0.0.1";
    client.Port = server.port();
    client.UserID = "user";
    client.Password = "secret";
    client.Tls = TNMFTP::TlsMode::Explicit;
    QCOMPARE(failure([&] { client.Connect(); }), QString::fromLatin1(reply));
    QVERIFY(!client.Connected());
    QCOMPARE(server.commands, (QList<QByteArray>{"AUTH TLS", "QUIT"}));
}

TAVIRO_TEST_MAIN(TestFtpTls)
#include "tst_ftptls.moc"
