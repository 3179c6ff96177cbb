#include "Exceptions.h"
#include "LibsshServer.h"
#include "SftpClient.h"
#include "SshServer.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <atomic>
#include <mutex>
#include <QProcess>
#include <QRandomGenerator>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace taviro;
using namespace taviro::test;

namespace {

// Answers the host key question as a test tells it to, and notes each question.
class ScriptedTrust : public HostKeyTrust {
public:
    TrustAnswer answer = TrustAnswer::Cancel;
    QList<HostKeyProblem> asked;
    TrustAnswer askHostKey(const HostKeyProblem& problem) override {
        asked << problem;
        return answer;
    }
};

// The fingerprint ssh-keygen -l gives for a public key file.
QString keygenFingerprint(const QString& publicKey) {
    QProcess keygen;
    keygen.start("ssh-keygen", {"-l", "-E", "sha256", "-f", publicKey});
    keygen.waitForFinished(30000);
    return QString::fromLocal8Bit(keygen.readAllStandardOutput()).section(' ', 1, 1);
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(1234);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// A small disk of its own mounted on a folder for as long as it lives.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes) : m_folder(QFile::encodeName(folder)) {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

// An SSH server, on libssh, that lets a user in only by keyboard-interactive
// log-in, as servers that check passwords through PAM do (sshd itself needs
// the system's PAM set-up for that). It asks one hidden "Password: " prompt
// (or one shown as typed, `echo`), asking again once after a wrong answer,
// then, as OpenSSH's PAM does, a round with no prompt at all; it offers no
// SFTP, so a client that got in fails at once. One connection, served on a
// thread of its own.
class PromptServer : public LibsshServer {
public:
    QByteArray password = "sesame";
    bool echo = false;

    ~PromptServer() override { finish(); }

    // What the client answered to the password prompts, and whether it got in.
    QList<QByteArray> answers() const {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }
    bool loggedIn() const { return m_loggedIn; }

private:
    void serve(ssh_session session) override {
        int round = 0;
        while (ssh_message msg = ssh_message_get(session)) {
            answer(session, msg, round);
            ssh_message_free(msg);
        }
    }

    void answer(ssh_session session, ssh_message msg, int& round) {
        if (ssh_message_type(msg) == SSH_REQUEST_CHANNEL_OPEN) {
            m_loggedIn = true;
            ssh_message_reply_default(msg); // no SFTP, nor anything else
            return;
        }
        if (ssh_message_type(msg) != SSH_REQUEST_AUTH ||
            ssh_message_subtype(msg) != SSH_AUTH_METHOD_INTERACTIVE) {
            ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_INTERACTIVE);
            ssh_message_reply_default(msg);
            return;
        }
        if (ssh_message_auth_kbdint_is_response(msg) && round == 1) {
            QByteArray answer;
            if (ssh_userauth_kbdint_getnanswers(session) == 1)
                answer = ssh_userauth_kbdint_getanswer(session, 0);
            std::lock_guard lock(m_mutex);
            m_answers << answer;
            if (answer != password) {
                if (m_answers.size() == 1) {
                    askPassword(msg);
                    return;
                }
                round = 0;
                ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_INTERACTIVE);
                ssh_message_reply_default(msg);
                return;
            }
        }
        if (ssh_message_auth_kbdint_is_response(msg) && round == 2) {
            ssh_message_auth_reply_success(msg, 0);
            return;
        }
        if (++round == 1)
            askPassword(msg);
        else
            ssh_message_auth_interactive_request(msg, "", "", 0, nullptr, nullptr);
    }

    void askPassword(ssh_message msg) {
        const char* prompts[] = {"Password: "};
        char echoes[] = {char(echo ? 1 : 0)};
        ssh_message_auth_interactive_request(msg, "", "", 1, prompts, echoes);
    }

    mutable std::mutex m_mutex;
    QList<QByteArray> m_answers;
    std::atomic<bool> m_loggedIn{false};
};

// The names in `folder` that an upload left behind besides its pages.
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({".taviro-*"}, QDir::Files | QDir::Hidden);
}

} // namespace

// The SFTP client against a real OpenSSH server the tests start.
class TestSftp : public QObject {
    Q_OBJECT

    SshServer m_server;
    QTemporaryDir m_sshDir; // the user's ~/.ssh: their key and known hosts

    // A client that logs in with the test key, trusting the server's host key.
    void setUp(SftpClient& client, ScriptedTrust& trust, const QString& sshDir) {
        client.Host = "127.0.0.1";
        client.Port = m_server.port();
        client.UserID = SshServer::user();
        client.SshDir = sshDir;
        client.Trust = &trust;
        trust.answer = TrustAnswer::Always;
    }

    static void giveKey(const SshServer& server, const QString& sshDir) {
        QFile::remove(sshDir + "/id_ed25519");
        QVERIFY(QFile::copy(server.clientKey(), sshDir + "/id_ed25519"));
        QFile::setPermissions(sshDir + "/id_ed25519", QFile::ReadOwner | QFile::WriteOwner);
    }

private slots:
    void initTestCase() {
        if (SshServer::program().isEmpty())
            QSKIP("openssh-server is not installed");
        // The user's agent would offer keys of its own.
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        giveKey(m_server, m_sshDir.path());
    }

    // The fixture itself: OpenSSH's own sftp client logs in with the test's key
    // and stores a file where the tests will look for it.
    void serverTakesTheTestKey() {
        QTemporaryDir local;
        writeBytes(local.filePath("page.htm"), "<p>hello</p>\n");
        writeBytes(local.filePath("batch"), QStringLiteral("put %1 %2/fixture.htm\n")
                                                .arg(local.filePath("page.htm"), m_server.root())
                                                .toUtf8());
        QProcess sftp;
        sftp.start("sftp", {"-b", local.filePath("batch"), "-i", m_server.clientKey(), "-P",
                            QString::number(m_server.port()), "-o", "StrictHostKeyChecking=no",
                            "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                            SshServer::user() + "@127.0.0.1"});
        QVERIFY(sftp.waitForFinished(60000));
        QVERIFY2(sftp.exitCode() == 0, qPrintable(sftp.readAllStandardError() + m_server.log()));
        QCOMPARE(readBytes(m_server.root() + "/fixture.htm"), QByteArray("<p>hello</p>\n"));
    }

    void unknownHostKey_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("trust and remember") << int(TrustAnswer::Always) << true << true;
        QTest::newRow("trust once") << int(TrustAnswer::Once) << true << false;
        QTest::newRow("cancel") << int(TrustAnswer::Cancel) << false << false;
    }

    // The first connect asks about the key, naming it as ssh-keygen does; what
    // the user answers decides whether the next connect asks again.
    void unknownHostKey() {
        QFETCH(int, answer);
        QFETCH(bool, connects);
        QFETCH(bool, remembered);
        QTemporaryDir sshDir;
        giveKey(m_server, sshDir.path());
        ScriptedTrust trust;
        {
            SftpClient client;
            setUp(client, trust, sshDir.path());
            trust.answer = TrustAnswer(answer);
            if (connects) {
                client.Connect();
                QVERIFY(client.Connected());
            } else {
                QVERIFY_THROWS_EXCEPTION(EAbort, client.Connect());
                QVERIFY(!client.Connected());
            }
        }
        QCOMPARE(trust.asked.size(), 1);
        QCOMPARE(trust.asked[0].host, QString("127.0.0.1"));
        QCOMPARE(trust.asked[0].port, m_server.port());
        QCOMPARE(trust.asked[0].keyType, QString("ssh-ed25519"));
        QCOMPARE(trust.asked[0].fingerprint, keygenFingerprint(m_server.hostKey() + ".pub"));
        QCOMPARE(QFile::exists(sshDir.filePath("known_hosts")), remembered);

        SftpClient again;
        setUp(again, trust, sshDir.path());
        again.Connect();
        QVERIFY(again.Connected());
        QCOMPARE(trust.asked.size(), remembered ? 1 : 2);
    }

    // A server whose key differs from the one remembered is refused without a
    // question, naming both keys and how to forget the old one.
    void changedHostKeyRefused() {
        SshServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir sshDir;
        giveKey(server, sshDir.path());
        ScriptedTrust trust;
        SftpClient client;
        setUp(client, trust, sshDir.path());
        client.Port = server.port();
        client.Connect();
        client.Disconnect();
        const QString oldKey = keygenFingerprint(server.hostKey() + ".pub");

        QVERIFY2(server.restartWithNewHostKey(), qPrintable(server.error()));
        const QString newKey = keygenFingerprint(server.hostKey() + ".pub");
        QVERIFY(oldKey != newKey);
        trust.asked.clear();
        try {
            client.Connect();
            QFAIL("a changed host key was accepted");
        } catch (const ESockError& e) {
            QVERIFY2(e.Message().contains(oldKey) && e.Message().contains(newKey),
                     qPrintable(e.Message()));
            QVERIFY2(e.Message().contains(
                         QStringLiteral("ssh-keygen -f \"%1/known_hosts\" -R \"[127.0.0.1]:%2\"")
                             .arg(sshDir.path())
                             .arg(server.port())),
                     qPrintable(e.Message()));
        }
        QVERIFY(trust.asked.isEmpty());
        QVERIFY(!client.Connected());
    }

    void uploadByteForByte_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("before"); // the remote page replaced, if any
        QTest::newRow("windows-1252")
            << QByteArray("<p>caf\xe9 \x80 \x81\xa0</p>\r\n") << QByteArray();
        QTest::newRow("utf-8") << QByteArray("\xef\xbb\xbf<p>caf\xc3\xa9 \xe2\x82\xac</p>\n")
                               << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("replaces a page")
            << QByteArray("<p>new</p>\n") << QByteArray("<p>old, and longer</p>\n");
        QTest::newRow("20 MB") << randomBytes(20 * 1024 * 1024) << QByteArray("<p>old</p>");
    }

    void uploadByteForByte() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, before);
        WorkDir local;
        writeBytes(local.file("upload.fil"), bytes);
        QTemporaryDir folder(m_server.root() + "/upXXXXXX");
        if (!before.isNull()) {
            writeBytes(folder.filePath("index.htm"), before);
            QFile::setPermissions(folder.filePath("index.htm"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        }
        ScriptedTrust trust;
        SftpClient client;
        setUp(client, trust, m_sshDir.path());
        qint64 lastSent = -1;
        connect(&client, &SftpClient::uploadProgress, this, [&](qint64 sent, qint64 total) {
            QCOMPARE(total, qint64(bytes.size()));
            lastSent = sent;
        });
        client.Connect();
        client.ChangeDir(folder.path());
        client.Upload("upload.fil", "index.htm");
        QVERIFY(readBytes(folder.filePath("index.htm")) == bytes);
        QCOMPARE(lastSent, qint64(bytes.size()));
        QCOMPARE(leftovers(folder.path()), QStringList());
        if (!before.isNull()) {
            const QFile::Permissions modeBits =
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                QFile::ExeOther;
            QCOMPARE(QFile::permissions(folder.filePath("index.htm")) & modeBits,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        }
        // An empty remote name stores the file under its own name.
        client.Upload("upload.fil", "");
        QVERIFY(readBytes(folder.filePath("upload.fil")) == bytes);
    }

    // Replacing a live page never leaves its name empty: a visitor asking for
    // it in the middle of an upload gets the old page or the new one. The
    // folder is watched for the page's name going away or being moved off.
    void replaceLeavesNoGap() {
        WorkDir local;
        writeBytes(local.file("upload.fil"), "<p>new</p>\n");
        QTemporaryDir folder(m_server.root() + "/gapXXXXXX");
        writeBytes(folder.filePath("index.htm"), "<p>old</p>\n");
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(folder.path()).constData(),
                                  IN_MOVED_FROM | IN_DELETE) >= 0);
        ScriptedTrust trust;
        SftpClient client;
        setUp(client, trust, m_sshDir.path());
        client.Connect();
        client.ChangeDir(folder.path());
        client.Upload("upload.fil", "index.htm");
        QCOMPARE(readBytes(folder.filePath("index.htm")), QByteArray("<p>new</p>\n"));
        QCOMPARE(leftovers(folder.path()), QStringList());
        alignas(inotify_event) char events[64 * 1024];
        const ssize_t size = ::read(watch, events, sizeof events);
        QVERIFY(size > 0); // the temporary file was moved off
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            QVERIFY2(event->len == 0 || qstrcmp(event->name, "index.htm") != 0,
                     "the page's name stood empty during the upload");
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }

    // Abort during the transfer removes the temporary file and leaves the page
    // on the server as it was; the connection goes on working.
    void abortKeepsTheOldPage() {
        WorkDir local;
        writeBytes(local.file("upload.fil"), randomBytes(50 * 1024 * 1024));
        QTemporaryDir folder(m_server.root() + "/abortXXXXXX");
        writeBytes(folder.filePath("index.htm"), "<p>the page that is live</p>");
        ScriptedTrust trust;
        SftpClient client;
        setUp(client, trust, m_sshDir.path());
        client.Connect();
        client.ChangeDir(folder.path());
        QString refusal;
        // At the first figure, the temporary file made and blocks on their way:
        // the next figure would come too late for a fast upload to be stopped.
        connect(&client, &SftpClient::uploadProgress, &client, [&](qint64, qint64) {
            // A second command while one runs is refused and changes nothing.
            try {
                client.ChangeDir("/");
            } catch (const Exception& e) {
                refusal = e.Message();
            }
            client.Abort();
        });
        try {
            client.Upload("upload.fil", "index.htm");
            QFAIL("the upload was not aborted");
        } catch (const EAbortError& e) {
            QCOMPARE(e.Message(), SftpClient::AbortedMessage);
        }
        QCOMPARE(readBytes(folder.filePath("index.htm")),
                 QByteArray("<p>the page that is live</p>"));
        QCOMPARE(leftovers(folder.path()), QStringList());
        QCOMPARE(refusal, SftpClient::BusyMessage);
        QCOMPARE(client.currentDirectory(), QFileInfo(folder.path()).canonicalFilePath());
        QVERIFY(client.Connected());

        // Abort with nothing running does nothing.
        client.disconnect(this);
        client.disconnect(&client);
        client.Abort();
        writeBytes(local.file("upload.fil"), "<p>next</p>");
        client.Upload("upload.fil", "index.htm");
        QCOMPARE(readBytes(folder.filePath("index.htm")), QByteArray("<p>next</p>"));
    }

    // Each failure names what failed, and the client stays usable after it.
    void failuresNameTheCause() {
        WorkDir local;
        writeBytes(local.file("upload.fil"), "<p>x</p>");
        ScriptedTrust trust;
        SftpClient client;
        setUp(client, trust, m_sshDir.path());

        QVERIFY_THROWS_EXCEPTION(Exception, client.Upload("upload.fil", ""));
        try {
            client.ChangeDir("/");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QString("Not Connected"));
        }

        client.Connect();
        const QString home = client.currentDirectory();
        try {
            client.ChangeDir("no such folder");
            QFAIL("a missing folder was entered");
        } catch (const Exception& e) {
            QVERIFY2(e.Message().startsWith("Cannot change to no such folder: "),
                     qPrintable(e.Message()));
        }
        QCOMPARE(client.currentDirectory(), home);
        // Relative to where the client is, resolved by the server.
        QVERIFY(QDir(m_server.root()).mkpath("a/b"));
        client.ChangeDir(m_server.root() + "/a/b");
        client.ChangeDir("..");
        QCOMPARE(client.currentDirectory(), QFileInfo(m_server.root() + "/a").canonicalFilePath());
        try {
            client.Upload("missing.fil", "");
            QFAIL("a missing local file was sent");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QString("Cannot open file missing.fil"));
        }
        client.Upload("upload.fil", "");
        QCOMPARE(readBytes(m_server.root() + "/a/upload.fil"), QByteArray("<p>x</p>"));
        client.Disconnect();
        QVERIFY(!client.Connected());
        client.Disconnect(); // nothing to do, no failure
    }

    void logInRefused_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("no key") << QString() << "Authentication refused: the server took none";
        QTest::newRow("password") << "wrong"
                                  << "Authentication refused: wrong password";
    }

    void logInRefused() {
        QFETCH(QString, password);
        QFETCH(QString, message);
        QTemporaryDir sshDir; // no key of the user's here
        ScriptedTrust trust;
        SftpClient client;
        setUp(client, trust, sshDir.path());
        client.Password = password;
        try {
            client.Connect();
            QFAIL("the log-in was accepted");
        } catch (const ESockError& e) {
            QVERIFY2(e.Message().startsWith(message), qPrintable(e.Message()));
        }
        QVERIFY(!client.Connected());
        // The same client logs in once it has the key.
        giveKey(m_server, sshDir.path());
        client.Password.clear();
        client.Connect();
        QVERIFY(client.Connected());
    }

    void keyboardInteractive_data() {
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("the password answers the prompt") << false << "sesame"
                                                         << "The server offers no SFTP";
        QTest::newRow("a wrong one is refused")
            << false << "open"
            << "Authentication refused: wrong password for user";
        QTest::newRow("a prompt shown as typed is not for the password")
            << true << "sesame"
            << "Authentication refused: the server asks user";
    }

    // A server that takes the password only as the answer to its prompt: the
    // password typed is that answer, sent once.
    void keyboardInteractive() {
        QFETCH(bool, echo);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        PromptServer server;
        server.echo = echo;
        QVERIFY(server.start());
        ScriptedTrust trust;
        trust.answer = TrustAnswer::Once;
        SftpClient client;
        client.Host = "127.0.0.1";
        client.Port = server.port();
        client.UserID = "webmaster";
        client.Password = typed;
        QTemporaryDir sshDir;
        client.SshDir = sshDir.path();
        client.Trust = &trust;
        try {
            client.Connect();
            QFAIL("connected to a server without SFTP");
        } catch (const ESockError& e) {
            QVERIFY2(e.Message().startsWith(message), qPrintable(e.Message()));
        }
        QCOMPARE(server.loggedIn(), typed == "sesame" && !echo);
        // Asked again after a wrong answer, the client does not repeat it.
        QCOMPARE(server.answers(), echo ? QList<QByteArray>() : QList<QByteArray>{typed.toUtf8()});
        QVERIFY(!client.Connected());
    }

    void connectionRefused() {
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        ScriptedTrust trust;
        SftpClient client;
        setUp(client, trust, m_sshDir.path());
        client.Port = closedPort;
        try {
            client.Connect();
            QFAIL("connected to a closed port");
        } catch (const ESockError& e) {
            QVERIFY2(e.Message().startsWith("Connection Failed"), qPrintable(e.Message()));
        }
        QVERIFY(trust.asked.isEmpty());
        client.Port = m_server.port();
        client.Connect();
        QVERIFY(client.Connected());
    }

    void silentServer_data() {
        QTest::addColumn<bool>("abort");
        QTest::newRow("time-out") << false;
        QTest::newRow("abort") << true;
    }

    // A server that takes the connection and never says a word holds Connect
    // no longer than the wait limit, and Abort ends it at once; the event loop
    // turns meanwhile (the silent server itself lives on it).
    void silentServer() {
        QFETCH(bool, abort);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket*> taken;
        connect(&silent, &QTcpServer::newConnection, this,
                [&] { taken << silent.nextPendingConnection(); });
        ScriptedTrust trust;
        SftpClient client;
        setUp(client, trust, m_sshDir.path());
        client.Port = silent.serverPort();
        client.WaitLimitMs = abort ? 600000 : 1500;
        if (abort)
            QTimer::singleShot(300, &client, [&] { client.Abort(); });
        try {
            client.Connect();
            QFAIL("connected to a server that never spoke");
        } catch (const EAbortError& e) {
            QVERIFY2(abort, qPrintable(e.Message()));
            QCOMPARE(e.Message(), QString("Connect aborted: the connection was dropped"));
        } catch (const ESockError& e) {
            QVERIFY2(!abort, qPrintable(e.Message()));
        }
        QCOMPARE(taken.size(), 1);
        QVERIFY(!client.Connected());
        QVERIFY(trust.asked.isEmpty());
    }

    void diskFull_data() {
        QTest::addColumn<qint64>("freeBytes"); // when the upload starts
        QTest::newRow("fills up during the upload") << qint64(2 * 1024 * 1024);
        QTest::newRow("full from the start") << qint64(0);
    }

    // A write the server refuses, here on a full disk, fails the upload even
    // with later writes already on their way; the user is told the disk is
    // full, the page on the server stays whole, and nothing is left behind.
    void diskFull() {
        QFETCH(qint64, freeBytes);
        if (geteuid() != 0)
            QSKIP("mounting a small disk needs root");
        const qint64 diskBytes = 8 * 1024 * 1024;
        const QString folder = m_server.root() + "/small";
        QVERIFY(QDir().mkpath(folder));
        SmallDisk disk(folder, diskBytes);
        if (!disk.mounted())
            QSKIP("no small disk: mounting a tmpfs is not allowed here");
        writeBytes(folder + "/index.htm", "<p>the page that is live</p>");
        {
            QFile filler(folder + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            if (freeBytes > 0) {
                QVERIFY(filler.write(QByteArray(diskBytes - freeBytes, 'f')) > 0 && filler.flush());
            } else {
                const QByteArray page(4096, 'f');
                while (filler.write(page) == page.size() && filler.flush()) {
                }
            }
        }
        WorkDir local;
        writeBytes(local.file("upload.fil"), randomBytes(4 * 1024 * 1024));
        ScriptedTrust trust;
        SftpClient client;
        setUp(client, trust, m_sshDir.path());
        client.Connect();
        client.ChangeDir(folder);
        try {
            client.Upload("upload.fil", "index.htm");
            QFAIL("an upload to a full disk was reported done");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QString("The server's disk is full: index.htm was not uploaded"));
        }
        QCOMPARE(readBytes(folder + "/index.htm"), QByteArray("<p>the page that is live</p>"));
        QCOMPARE(leftovers(folder), QStringList());
        // Space made, the same connection uploads.
        QVERIFY(QFile::remove(folder + "/filler"));
        client.Upload("upload.fil", "index.htm");
        QVERIFY(readBytes(folder + "/index.htm") == readBytes(local.file("upload.fil")));
    }

    // A server that lets the user write nothing says so, and nothing is left.
    void permissionDenied() {
        SshServer server;
        server.readOnly = true;
        QVERIFY2(server.start(), qPrintable(server.error()));
        WorkDir local;
        writeBytes(local.file("upload.fil"), "<p>x</p>");
        QTemporaryDir sshDir;
        giveKey(server, sshDir.path());
        ScriptedTrust trust;
        SftpClient client;
        setUp(client, trust, sshDir.path());
        client.Port = server.port();
        client.Connect();
        client.ChangeDir(server.root());
        try {
            client.Upload("upload.fil", "index.htm");
            QFAIL("a read-only server took the page");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(),
                     QString("Permission denied: the server lets you write no file in %1")
                         .arg(QFileInfo(server.root()).canonicalFilePath()));
        }
        QCOMPARE(
            QDir(server.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
        QVERIFY(client.Connected());
    }
};

TAVIRO_TEST_MAIN(TestSftp)
#include "tst_sftp.moc"
