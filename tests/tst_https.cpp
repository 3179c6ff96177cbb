// Fetching over TLS from a real nginx started here on 127.0.0.1, with
// certificates of the test's own authority: the page itself, a redirect from
// http to https, and the question about certificates nobody vouches for.
#include "Application.h"
#include "BoxButtons.h"
#include "CertificateBox.h"
#include "Exceptions.h"
#include "Gf.h"
#include "HttpServer.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "NginxConfig.h"
#include "NMHTTP.h"
#include "Ports.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "ShellRecorder.h"
#include "TestAuthority.h"
#include "TestDirs.h"
#include "TestMain.h"
#include "UpdateCheck.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

using namespace taviro;
using namespace taviro::test;

namespace {

// nginx serving one folder over https on a port per certificate, and a plain
// port that sends every request to the "good" https port with a 301.
class TlsNginx {
public:
    explicit TlsNginx(const TestAuthority& ca) : m_ca(ca) {
        QDir(m_dir.path()).mkpath(QStringLiteral("www/updates"));
    }
    ~TlsNginx() { stop(); }

    QString www(const QString& name) const { return m_dir.path() + QStringLiteral("/www/") + name; }

    // `ports` maps a certificate's name to its port (0: a free one); "plain" is
    // the redirecting http port.
    bool start(const QMap<QString, quint16>& wanted) {
        // A port chosen free may be taken by another test before nginx binds it;
        // then nginx ends, and starts again on others.
        for (int attempt = 0; attempt < 3; ++attempt) {
            stop();
            QMap<QString, quint16> ports = wanted;
            QString servers;
            for (auto it = ports.begin(); it != ports.end(); ++it) {
                if (it.value() == 0)
                    it.value() = freePort();
                if (it.key() == QLatin1String("plain")) {
                    servers += QStringLiteral("server { listen 127.0.0.1:%1; "
                                              "return 301 https://127.0.0.1:%2$request_uri; }\n")
                                   .arg(it.value())
                                   .arg(ports.value(QStringLiteral("good")));
                    continue;
                }
                servers += QStringLiteral("server { listen 127.0.0.1:%1 ssl; root %2/www; "
                                          "ssl_certificate %3; ssl_certificate_key %4; }\n")
                               .arg(it.value())
                               .arg(m_dir.path(), m_ca.certificate(it.key()), m_ca.key(it.key()));
            }
            m_ports = ports;
            const QString conf = m_dir.filePath(QStringLiteral("nginx.conf"));
            writeBytes(conf, nginxConfig(m_dir.path(), servers).toUtf8());
            if (startNginx(m_process, QStringLiteral("/usr/sbin/nginx"), m_dir.path(), conf))
                return true;
        }
        return false;
    }
    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    quint16 port(const QString& name) const { return m_ports.value(name); }
    QString errors() const {
        return QString::fromUtf8(readBytes(m_dir.filePath(QStringLiteral("error.log"))));
    }

private:
    const TestAuthority& m_ca;
    QTemporaryDir m_dir;
    QProcess m_process;
    QMap<QString, quint16> m_ports;
};

const QByteArray Page = "<html>\r\n<p>over TLS</p>\n</html>\r\n";

struct Got {
    QByteArray body;
    QString failure;
    bool silent = false;
};

Got get(const QString& address) {
    TNMHTTP http;
    http.TimeOut = 5000;
    http.Trust = &certificateBox();
    Got g;
    try {
        http.Get(address);
        g.body = http.Body;
    } catch (const EAbort&) {
        g.silent = true;
    } catch (const Exception& e) {
        g.failure = e.Message();
    }
    return g;
}

} // namespace

class TestHttps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fetchedOverTls();
    void largeBodyWhole_data();
    void largeBodyWhole();
    void untrustedCertificate_data();
    void untrustedCertificate();
    void alwaysTrustedUntilItChanges();
    void cancelInGetFileLeavesNothing();
    void updateCheckOverTls();
    void plainServerBehindHttps();
    void realBox_data();
    void realBox();
    void silentHandshake_data();
    void silentHandshake();

private:
    TestAuthority m_ca;
    std::unique_ptr<TlsNginx> m_nginx;
};

void TestHttps::initTestCase() {
    Application().Title = QStringLiteral("Taviro");
    if (!QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")))
        QSKIP("nginx is not installed");
    QVERIFY2(m_ca.ok(), qPrintable(m_ca.error()));
    m_ca.trustInThisProcess();
    m_nginx = std::make_unique<TlsNginx>(m_ca);
    writeBytes(m_nginx->www(QStringLiteral("index.html")), Page);
    writeBytes(m_nginx->www(QStringLiteral("updates/taviro15.upd")), "new");
    QVERIFY2(m_nginx->start({{QStringLiteral("good"), 0},
                             {QStringLiteral("plain"), 0},
                             {QStringLiteral("expired"), 0},
                             {QStringLiteral("wronghost"), 0},
                             {QStringLiteral("selfsigned"), 0}}),
             qPrintable(m_nginx->errors()));
}

// The Get File dialog, as a user drives it: an https address, and an http one
// that nginx sends on to https.
void TestHttps::fetchedOverTls() {
    WorkDir dir;
    const QString good =
        QStringLiteral("https://127.0.0.1:%1/index.html").arg(m_nginx->port("good"));
    const QString redirected =
        QStringLiteral("http://127.0.0.1:%1/index.html").arg(m_nginx->port("plain"));
    const QString byName = QStringLiteral("https://localhost:%1/").arg(m_nginx->port("good"));
    for (const QString& address : {good, redirected, byName}) {
        ScriptedPrompts prompts;
        TMainForm form;
        const auto answer = whenModal<Tget>([&](Tget* get) {
            get->Edit1->setText(address);
            get->getFile->click();
            if (get->isVisible())
                get->Cancle->click();
        });
        form.findChild<QAction*>(QStringLiteral("GetFile1"))->trigger();
        QVERIFY2(prompts.boxes.isEmpty(), qPrintable(prompts.boxes.value(0).text));
        QCOMPARE(readBytes(QStringLiteral("getfile.fil")), Page);
        QCOMPARE(form.RichEdit1->documentText(),
                 QStringLiteral("<html>\n<p>over TLS</p>\n</html>\n"));
    }
}

// Bodies larger than what one event brings: Qt hands decrypted bytes over in
// 4 KiB pieces, and the client takes them in batches, some at once and the
// rest after the event. Every byte must arrive once and in order, the last
// piece of a batch included.
void TestHttps::largeBodyWhole_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("just under a batch") << 64 * 1024 - 1;
    QTest::newRow("just over a batch") << 64 * 1024 + 1;
    QTest::newRow("many read buffers") << 5 * 1024 * 1024 + 17;
}

void TestHttps::largeBodyWhole() {
    QFETCH(int, size);
    QByteArray body(size, Qt::Uninitialized);
    // A pattern that shows a lost, doubled or moved piece.
    for (int i = 0; i < size; ++i)
        body[i] = char((i * 7) ^ (i >> 12));
    const QString name = QStringLiteral("large-%1.bin").arg(size);
    writeBytes(m_nginx->www(name), body);
    const Got got =
        get(QStringLiteral("https://127.0.0.1:%1/%2").arg(m_nginx->port("good")).arg(name));
    QCOMPARE(got.failure, QString());
    QCOMPARE(got.body.size(), body.size());
    QVERIFY(got.body == body);
}

void TestHttps::untrustedCertificate_data() {
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("issuer");
    QTest::newRow("self-signed") << "selfsigned"
                                 << "self-signed"
                                 << "127.0.0.1, Taviro tests";
    QTest::newRow("expired") << "expired"
                             << "expired"
                             << "Taviro test authority, Taviro tests";
    QTest::newRow("wrong host") << "wronghost"
                                << "issued for another host"
                                << "Taviro test authority, Taviro tests";
}

// Cancel: no page, nothing kept. Trust once: the page, and the question again
// next time.
void TestHttps::untrustedCertificate() {
    QFETCH(QString, certificate);
    QFETCH(QString, reason);
    QFETCH(QString, issuer);
    const quint16 port = m_nginx->port(certificate);
    const QString address = QStringLiteral("https://127.0.0.1:%1/index.html").arg(port);
    ScriptedPrompts prompts;

    prompts.boxAnswers = {MsgResult::Cancel};
    Got g = get(address);
    QVERIFY(g.silent);
    QVERIFY(g.body.isEmpty());
    QCOMPARE(prompts.boxes.size(), 1);
    const MessageRequest& box = prompts.boxes[0];
    QCOMPARE(box.caption, QStringLiteral("Untrusted certificate"));
    QCOMPARE(box.buttons, MsgButtons::TrustOnceAlwaysCancel);
    QCOMPARE(box.defaultButton, MsgResult::Cancel);
    const QString fingerprint =
        QString::fromLatin1(m_ca.fingerprint(certificate).toHex(':').toUpper());
    for (const QString& part :
         {QStringLiteral("127.0.0.1 (port %1)").arg(port), reason,
          QStringLiteral("Issued by: ") + issuer,
          QStringLiteral("SHA-256 fingerprint: ") + fingerprint, QStringLiteral("Valid from 20")})
        QVERIFY2(box.text.contains(part), qPrintable(box.text + "\n lacks: " + part));
    QVERIFY(!box.text.contains(QStringLiteral("changed")));
    QVERIFY(certificateBox().trustedFingerprint(QStringLiteral("127.0.0.1"), port).isEmpty());

    prompts.boxAnswers = {MsgResult::TrustOnce};
    g = get(address);
    QCOMPARE(g.body, Page);
    QVERIFY(certificateBox().trustedFingerprint(QStringLiteral("127.0.0.1"), port).isEmpty());

    prompts.boxAnswers = {MsgResult::Cancel};
    g = get(address);
    QVERIFY(g.silent);
    QCOMPARE(prompts.boxes.size(), 3);
    QVERIFY(!prompts.unexpected);
}

void TestHttps::alwaysTrustedUntilItChanges() {
    TlsNginx own(m_ca);
    writeBytes(own.www(QStringLiteral("index.html")), Page);
    QVERIFY2(own.start({{QStringLiteral("selfsigned"), 0}}), qPrintable(own.errors()));
    const quint16 port = own.port(QStringLiteral("selfsigned"));
    const QString address = QStringLiteral("https://127.0.0.1:%1/").arg(port);
    ScriptedPrompts prompts;

    prompts.boxAnswers = {MsgResult::AlwaysTrust};
    QCOMPARE(get(address).body, Page);
    QCOMPARE(certificateBox().trustedFingerprint(QStringLiteral("127.0.0.1"), port),
             m_ca.fingerprint(QStringLiteral("selfsigned")));
    // Trusted now, without a question; on another port of the same host, not.
    QCOMPARE(get(address).body, Page);
    QCOMPARE(prompts.boxes.size(), 1);

    // Another certificate on the same server.
    QVERIFY2(own.start({{QStringLiteral("selfsigned2"), port}}), qPrintable(own.errors()));
    prompts.boxAnswers = {MsgResult::Cancel};
    const Got g = get(address);
    QVERIFY(g.silent);
    QVERIFY(g.body.isEmpty());
    QCOMPARE(prompts.boxes.size(), 2);
    QVERIFY2(prompts.boxes[1].text.contains(QStringLiteral("has changed")),
             qPrintable(prompts.boxes[1].text));
    QVERIFY(prompts.boxes[1].text.contains(
        QString::fromLatin1(m_ca.fingerprint(QStringLiteral("selfsigned2")).toHex(':').toUpper())));
    // Cancel keeps what was trusted before.
    QCOMPARE(certificateBox().trustedFingerprint(QStringLiteral("127.0.0.1"), port),
             m_ca.fingerprint(QStringLiteral("selfsigned")));
}

void TestHttps::cancelInGetFileLeavesNothing() {
    WorkDir dir;
    const quint16 port = m_nginx->port(QStringLiteral("expired"));
    const QString secure = QStringLiteral("https://127.0.0.1:%1/").arg(port);
    // The way there counts no bytes of a page that never came.
    ScriptedHttpServer redirect(
        {{"HTTP/1.0 301 Moved\r\nLocation: " + secure.toLatin1() + "\r\n\r\nThe page has moved."}});
    for (const QString& address : {secure, redirect.address()}) {
        ScriptedPrompts prompts;
        prompts.boxAnswers = {MsgResult::Cancel};
        TMainForm form;
        bool stayedOpen = false;
        QString progress;
        const auto answer = whenModal<Tget>([&](Tget* get) {
            get->Edit1->setText(address);
            get->getFile->click();
            stayedOpen = get->isVisible();
            progress = get->findChild<QLabel*>(QStringLiteral("ProgressLabel"))->text();
            if (get->isVisible())
                get->Cancle->click();
        });
        form.findChild<QAction*>(QStringLiteral("GetFile1"))->trigger();
        QVERIFY(stayedOpen);
        QCOMPARE(prompts.boxes.size(), 1);
        QCOMPARE(prompts.boxes[0].caption, QStringLiteral("Untrusted certificate"));
        QCOMPARE(progress, QString());
        QVERIFY(!QFile::exists(QStringLiteral("getfile.fil")));
        QCOMPARE(form.RichEdit1->documentText(), QString());
        QVERIFY(certificateBox().trustedFingerprint(QStringLiteral("127.0.0.1"), port).isEmpty());
    }
}

// The update check asks over https, and the product page it opens is https.
void TestHttps::updateCheckOverTls() {
    const quint16 port = m_nginx->port(QStringLiteral("good"));
    setUpdateServer(QStringLiteral("127.0.0.1:%1").arg(port));
    ScriptedPrompts prompts;
    ShellRecorder shell;
    prompts.boxAnswers = {MsgResult::Yes};
    TNMHTTP http;
    CheckForUpdates(http, nullptr);
    setUpdateServer(QString());
    QCOMPARE(prompts.boxes.size(), 1);
    QCOMPARE(prompts.boxes[0].text, QStringLiteral("Update Available. Do you want to know more?"));
    QCOMPARE(shell.opened,
             QList<QUrl>{QUrl(QStringLiteral("https://127.0.0.1:%1/taviro.htm").arg(port))});
}

// An https address whose server speaks plain HTTP: a failure that says so,
// no page.
void TestHttps::plainServerBehindHttps() {
    const Got g = get(QStringLiteral("https://127.0.0.1:%1/").arg(m_nginx->port("plain")));
    QVERIFY(g.body.isEmpty());
    QVERIFY2(g.failure.startsWith(QStringLiteral("The secure connection to 127.0.0.1 failed: ")),
             qPrintable(g.failure));
}

void TestHttps::realBox_data() {
    QTest::addColumn<QString>("press"); // a button's text, or "Enter" or "Esc"
    QTest::addColumn<TrustAnswer>("answer");
    QTest::newRow("Enter") << "Enter" << TrustAnswer::Cancel;
    QTest::newRow("Esc") << "Esc" << TrustAnswer::Cancel;
    QTest::newRow("Trust once") << "Trust once" << TrustAnswer::Once;
    QTest::newRow("Always trust") << "Always trust" << TrustAnswer::Always;
}

// The box itself: its caption and buttons, and nothing but a click on a trust
// button trusts.
void TestHttps::realBox() {
    QFETCH(QString, press);
    CertificateProblem problem;
    problem.host = QStringLiteral("127.0.0.1");
    problem.port = 443;
    problem.reasons = {QStringLiteral("self-signed")};
    problem.fingerprint = QByteArray(32, '\xab');
    QString caption;
    QStringList buttons;
    const auto answer = whenModal<QMessageBox>([&](QMessageBox* box) {
        caption = box->windowTitle();
        buttons = buttonsAsShown(box);
        pressInBox(box, press);
    });
    QTEST(certificateBox().ask(problem), "answer");
    QCOMPARE(caption, QStringLiteral("Untrusted certificate"));
    QCOMPARE(buttons, (QStringList{"Trust once", "Always trust", "Cancel"}));
}

void TestHttps::silentHandshake_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("message");
    QTest::newRow("time-out") << false << "Timed out making the secure connection to 127.0.0.1";
    QTest::newRow("Cancel") << true << "The request was cancelled";
}

// A server that takes the connection and never answers the TLS greeting: the
// handshake is a wait like any other, bounded by the time-out and ended by
// Cancel.
void TestHttps::silentHandshake() {
    QFETCH(bool, cancel);
    ScriptedHttpServer silent({{QByteArray(), -1, false, true}});
    TNMHTTP http;
    http.TimeOut = cancel ? 60000 : 300;
    if (cancel)
        QTimer::singleShot(100, &http, [&] { http.Cancel(); });
    QElapsedTimer clock;
    clock.start();
    QString failure;
    try {
        http.Get(QStringLiteral("https://127.0.0.1:%1/").arg(silent.port()));
    } catch (const Exception& e) {
        failure = e.Message();
    }
    QTEST(failure, "message");
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(silent.connections, 1);
    QVERIFY(!http.Busy());
}

TAVIRO_TEST_MAIN(TestHttps)
#include "tst_https.moc"
