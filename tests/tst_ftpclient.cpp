/*
 * Qt Test cases that drive the FTP client TNMFTP against a ScriptedFtpServer on the loopback
 * address. Each case checks what the client raised, the exact command lines the server received,
 * whether the client still counts as connected, and what bytes the server stored. Each case first
 * sets server fields: greeting, per-verb reply lists, dribbling, silence, closing, and how the
 * data connection is made. It then calls Connect, ChangeDir, Upload, Disconnect or Abort. outcome
 * turns any raised exception into a comparable Failure, and aim gives each client the server's
 * address and a wait limit. Data-driven cases pair a _data method that fills rows with a body that
 * fetches each row and runs it.
 */
#include "Exceptions.h"
#include "NMFTP.h"
#include "ScriptedFtpServer.h"
#include "TestDirs.h"
#include "TestMain.h"
#include "TimerGuard.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

using namespace taviro;
using namespace taviro::test;
using Commands = QList<QByteArray>;

namespace {

// How an operation ended: "" when it returned, else the failure's kind and
// message.
struct Failure {
    // Name of the catch clause in outcome that took the exception, such as "FTPException"; empty
    // when the call returned normally.
    QString kind;
    QString message;
    // The defaulted comparison compares kind and message, so QCOMPARE can match a whole Failure.
    // Failure{} with both fields empty is the expected value for success.
    bool operator==(const Failure&) const = default;
};

// Runs f and reports how it ended. The clauses are tried in order, and the first whose type
// matches wins, so a type listed earlier is reported even if it also derives from one listed
// later. An exception of any other type is not caught here and reaches the test framework.
template <class F> Failure outcome(F&& f) {
    try {
        f();
    } catch (const EAbortError& e) {
        return {"EAbortError", e.Message()};
    } catch (const ESockError& e) {
        return {"ESockError", e.Message()};
    } catch (const FTPException& e) {
        return {"FTPException", e.Message()};
    } catch (const EAbort& e) {
        return {"EAbort", e.Message()};
    } catch (const Exception& e) {
        return {"Exception", e.Message()};
    }
    // Reached only when f returned without throwing, giving the empty Failure that stands for
    // success.
    return {};
}

// A client pointed at the scripted server, with a short wait limit so that a
// test about a silent server ends quickly.
void aim(TNMFTP& client, const ScriptedFtpServer& server, const QString& user = "alice",
         const QString& password = "secret") {
    // An IPv4 literal is used because connectFailures expects the IPv6 literal "::1" to be refused
    // with "Null Remote Address".
    client.Host = "127.0.0.1";
    client.Port = server.port();
    client.UserID = user;
    client.Password = password;
    // Five seconds; cases about timeouts or endless waits overwrite WaitLimitMs after calling aim.
    client.WaitLimitMs = 5000;
}

QByteArray sampleDocument() {
    // Every byte value, CR LF line breaks, and a no-break space.
    QByteArray bytes = "<p>caf\xe9\xa0ok</p>\r\n";
    // Appends each byte value from 0 to 255 once, NUL included. Any translation of bytes, or a
    // dropped byte, then changes the stored copy's size or contents.
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    return bytes + "\r\nend\r\n";
}

QString portArgument(quint16 port) {
    // Builds the PORT argument: the four address bytes, then the port's high and low byte, all in
    // decimal. For port 4660 (0x1234), 4660 >> 8 is 18 and 4660 & 0xff is 52, giving
    // "127,0,0,1,18,52".
    return QStringLiteral("127,0,0,1,%1,%2").arg(port >> 8).arg(port & 0xff);
}

} // namespace

QT_BEGIN_NAMESPACE
namespace QTest {
// Lets QCOMPARE print a mismatched Failure as "kind: message". qstrdup gives the framework a heap
// copy that it releases itself.
template <> inline char* toString(const Failure& f) {
    return qstrdup(qPrintable(f.kind + ": " + f.message));
}
} // namespace QTest
QT_END_NAMESPACE

class TestFtpClient : public QObject {
    Q_OBJECT

private slots:
    void connectExchange_data();
    void connectExchange();
    void connectFailures();
    void connectWhenConnectedSendsNothing();
    void commandsInTheCodePage();
    void namesBeyondTheCodePage_data();
    void namesBeyondTheCodePage();
    void lineBreaksRefusedBeforeAnyTraffic();
    void preliminaryRepliesAreBounded_data();
    void preliminaryRepliesAreBounded();
    void abortEndsAnyOperation_data();
    void abortEndsAnyOperation();

    void changeDir_data();
    void changeDir();
    void notConnected();
    void serverClosesControlConnection();

    void disconnect_data();
    void disconnect();

    void portCommandArgument_data();
    void portCommandArgument();
    void upload_data();
    void upload();
    void uploadRefusals_data();
    void uploadRefusals();
    void uploadDataConnectionQuirks_data();
    void uploadDataConnectionQuirks();
    void uploadMissingFile();
    void uploadProgress();
    void refusalWhileAwaitingTheData_data();
    void refusalWhileAwaitingTheData();
    void refusalAfterTheData_data();
    void refusalAfterTheData();
    void passiveUpload_data();
    void passiveUpload();
    void passiveRefusals_data();
    void passiveRefusals();

    void abortBeforeAccept();
    void abortDuringSendThenUploadAgain();
    void abortWithoutUpload();

    void waitsAreBounded();
    void repliesAreBounded_data();
    void repliesAreBounded();
    void secondOperationRefused();
};

// Each row gives the greeting, the single reply to USER and to PASS, the user name, the command
// lines the server must receive, the expected Failure, and whether the client stays connected.
void TestFtpClient::connectExchange_data() {
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("userReply");
    QTest::addColumn<QByteArray>("passReply");
    QTest::addColumn<QString>("user");
    QTest::addColumn<Commands>("commands");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<bool>("connected");

    const Commands both{"USER alice", "PASS secret"};
    const Commands bothThenQuit{"USER alice", "PASS secret", "QUIT"};
    // A 331 to USER makes the client send PASS; the 230 to PASS ends the log-in.
    QTest::newRow("331 asks for the password")
        << QByteArray("220 hi\r\n") << QByteArray("331 pw\r\n") << QByteArray("230 in\r\n")
        << "alice" << both << Failure{} << true;
    // A 230 to USER ends the log-in at once, so no PASS goes out.
    QTest::newRow("230 needs no password")
        << QByteArray("220 hi\r\n") << QByteArray("230 in\r\n") << QByteArray() << "alice"
        << Commands{"USER alice"} << Failure{} << true;
    // The empty name still goes out, as USER followed by a single space.
    QTest::newRow("empty user is sent too")
        << QByteArray("220 hi\r\n") << QByteArray("230 in\r\n") << QByteArray() << ""
        << Commands{"USER "} << Failure{} << true;
    // A multi-line reply ends only at a line that starts with the code and a space. The line " 230
    // in" begins with a blank, so the client must keep reading until "230 done".
    QTest::newRow("multi-line greeting and replies")
        << QByteArray("220-Welcome\r\n220-to the\r\n220 server\r\n")
        << QByteArray("331-Password\r\n331 required\r\n")
        << QByteArray("230-Logged\r\n 230 in\r\n230 done\r\n") << "alice" << both << Failure{}
        << true;
    // A 120 is preliminary: the client keeps waiting, and the 220 after it completes the greeting.
    QTest::newRow("120 then the greeting")
        << QByteArray("120 soon\r\n220 now\r\n") << QByteArray("230 in\r\n") << QByteArray()
        << "alice" << Commands{"USER alice"} << Failure{} << true;
    // Taken one reply too few, the greeting's 220 would pass for the reply to
    // USER, and no PASS would go out.
    QTest::newRow("120, 120, then the greeting")
        << QByteArray("120 soon\r\n120 sooner\r\n220 now\r\n") << QByteArray("331 pw\r\n")
        << QByteArray("230 in\r\n") << "alice" << both << Failure{} << true;

    // Refusal thresholds: USER and PASS refuse from 401; 600 and above never.
    QTest::newRow("USER 400 does not refuse")
        << QByteArray("220 hi\r\n") << QByteArray("400 odd\r\n") << QByteArray() << "alice"
        << Commands{"USER alice"} << Failure{} << true;
    // After a refusal the client sends QUIT and ends up not connected. The Failure's message is
    // the reply line, CR LF included.
    QTest::newRow("USER 401 refuses")
        << QByteArray("220 hi\r\n") << QByteArray("401 no\r\n") << QByteArray() << "alice"
        << Commands{"USER alice", "QUIT"} << Failure{"FTPException", "401 no\r\n"} << false;
    QTest::newRow("USER 599 refuses")
        << QByteArray("220 hi\r\n") << QByteArray("599 no\r\n") << QByteArray() << "alice"
        << Commands{"USER alice", "QUIT"} << Failure{"FTPException", "599 no\r\n"} << false;
    // Codes of 600 and above lie outside the refusal range and are taken as success, like 400.
    QTest::newRow("USER 600 does not refuse")
        << QByteArray("220 hi\r\n") << QByteArray("600 odd\r\n") << QByteArray() << "alice"
        << Commands{"USER alice"} << Failure{} << true;
    QTest::newRow("PASS 400 does not refuse")
        << QByteArray("220 hi\r\n") << QByteArray("331 pw\r\n") << QByteArray("400 odd\r\n")
        << "alice" << both << Failure{} << true;
    QTest::newRow("PASS 530 refuses")
        << QByteArray("220 hi\r\n") << QByteArray("331 pw\r\n")
        << QByteArray("530 Login incorrect.\r\n") << "alice" << bothThenQuit
        << Failure{"FTPException", "530 Login incorrect.\r\n"} << false;
    // Only the first line of a multi-line refusal, with its hyphen, becomes the message.
    QTest::newRow("multi-line refusal reports its first line")
        << QByteArray("220 hi\r\n") << QByteArray("331 pw\r\n")
        << QByteArray("530-Login incorrect.\r\n530 Bye\r\n") << "alice" << bothThenQuit
        << Failure{"FTPException", "530-Login incorrect.\r\n"} << false;
    // A refused greeting leads straight to QUIT; USER is never sent.
    QTest::newRow("greeting refuses")
        << QByteArray("421 Too many users\r\n") << QByteArray("331 pw\r\n") << QByteArray()
        << "alice" << Commands{"QUIT"} << Failure{"FTPException", "421 Too many users\r\n"}
        << false;
    // Another kind of server on the port: nothing is sent to it.
    QTest::newRow("greeting of an SSH server")
        << QByteArray("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n") << QByteArray("331 pw\r\n")
        << QByteArray() << "alice" << Commands{}
        << Failure{"ESockError", "The server did not answer as an FTP server"} << false;
    // A greeting without a three-digit code is treated like one from a non-FTP server: nothing is
    // sent, not even QUIT.
    QTest::newRow("greeting with a two-digit code")
        << QByteArray("22 hi\r\n") << QByteArray("331 pw\r\n") << QByteArray() << "alice"
        << Commands{} << Failure{"ESockError", "The server did not answer as an FTP server"}
        << false;
}

// Runs each row twice, the second time with the server dribbling, and expects the same result both
// times.
void TestFtpClient::connectExchange() {
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, userReply);
    QFETCH(QByteArray, passReply);
    QFETCH(QString, user);
    QFETCH(Commands, commands);
    QFETCH(Failure, failure);
    QFETCH(bool, connected);

    // Elsewhere in this file dribble makes a reply arrive slowly. In that pass the client must
    // build each reply from several reads.
    for (bool dribble : {false, true}) {
        // A fresh server and client in each pass keep commands and connection counts from carrying
        // over.
        ScriptedFtpServer server;
        server.dribble = dribble;
        server.greeting = greeting;
        server.replies["USER"] = {userReply};
        server.replies["PASS"] = {passReply};
        TNMFTP client;
        aim(client, server, user);
        QCOMPARE(outcome([&] { client.Connect(); }), failure);
        QCOMPARE(server.commands, commands);
        QCOMPARE(client.Connected(), connected);
    }
}

void TestFtpClient::connectFailures() {
    TNMFTP client;
    client.Host = "";
    // An empty Host is refused before any connection attempt.
    QCOMPARE(outcome([&] { client.Connect(); }), (Failure{"ESockError", "Null Remote Address"}));
    // An IPv6 literal gets the same refusal as an empty host.
    client.Host = "::1";
    QCOMPARE(outcome([&] { client.Connect(); }), (Failure{"ESockError", "Null Remote Address"}));

    // The probe listens on port 0, so the system picks a free port. The probe closes at the end of
    // the block, leaving a port that no one is listening on.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    client.Host = "127.0.0.1";
    client.Port = closedPort;
    QCOMPARE(outcome([&] { client.Connect(); }), (Failure{"ESockError", "Connection Failed"}));
    QVERIFY(!client.Connected());
    // 70000 lies beyond the 16-bit port range; only the kind is checked, not the message.
    client.Port = 70000;
    QCOMPARE(outcome([&] { client.Connect(); }).kind, QString("ESockError"));

    // A wrong password, then the right one in the same client.
    ScriptedFtpServer server;
    // The two PASS replies are used in turn: the first connection is refused, and the second is
    // accepted.
    server.replies["PASS"] = {"530 Login incorrect.\r\n", "230 in\r\n"};
    aim(client, server, "alice", "wrong");
    QCOMPARE(outcome([&] { client.Connect(); }),
             (Failure{"FTPException", "530 Login incorrect.\r\n"}));
    // QTRY_VERIFY keeps polling, because the client may finish closing after Connect has already
    // thrown.
    QTRY_VERIFY(!client.Connected());
    client.Password = "right";
    QCOMPARE(outcome([&] { client.Connect(); }), Failure{});
    QVERIFY(client.Connected());
    // The refused session ends with QUIT, and the retry opens a second control connection with the
    // new password.
    QCOMPARE(server.commands,
             (Commands{"USER alice", "PASS wrong", "QUIT", "USER alice", "PASS right"}));
    QCOMPARE(server.controlConnections, 2);
}

// A Connect while already connected returns without sending anything. The Host and UserID changed
// afterwards are not used.
void TestFtpClient::connectWhenConnectedSendsNothing() {
    ScriptedFtpServer server;
    TNMFTP client;
    aim(client, server);
    client.Connect();
    client.Host = "192.0.2.1"; // used only after a Disconnect
    client.UserID = "bob";
    QCOMPARE(outcome([&] { client.Connect(); }), Failure{});
    QCOMPARE(server.commands, (Commands{"USER alice", "PASS secret"}));
    QCOMPARE(server.controlConnections, 1);
}

void TestFtpClient::commandsInTheCodePage() {
    // A server that announces nothing gets the single-byte code page; the
    // client asks only because a name needs it.
    ScriptedFtpServer server;
    TNMFTP client;
    // Two of these characters have a place in Windows-1252, and the euro sign sits at 0x80 there.
    // That is why the expected USER line carries single bytes, and FEAT is asked before USER
    // because the name is not ASCII.
    aim(client, server, QString::fromUtf8("J\u00fcrgen\u20ac"), QString::fromUtf8("p\u00e9w"));
    client.Connect();
    QCOMPARE(server.commands, (Commands{"FEAT", "USER J\xfcrgen\x80", "PASS p\xe9w"}));

    // A line break in a field would be a command of its own: nothing is sent.
    server.commands.clear();
    // Only the kind is checked here; lineBreaksRefusedBeforeAnyTraffic checks the message.
    QCOMPARE(outcome([&] { client.ChangeDir("a\r\nDELE x"); }).kind, QString("Exception"));
    QCOMPARE(server.commands, Commands{});
    QVERIFY(client.Connected());
}

void TestFtpClient::namesBeyondTheCodePage_data() {
    // What goes out for a name with characters beyond ASCII, by what the
    // server announces in FEAT.
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<Commands>("commands");
    QTest::addColumn<Failure>("failure");

    // Two FEAT replies: one listing UTF8 among other features, and one listing only EPSV.
    const QByteArray utf8 = "211-Features:\r\n EPSV\r\n UTF8\r\n SIZE\r\n211 End\r\n";
    const QByteArray noUtf8 = "211-Features:\r\n EPSV\r\n211 End\r\n";
    // A file name whose letters Windows-1252 cannot encode. pageUtf8 holds the same name as UTF-8
    // bytes.
    const QString page = QString::fromUtf8("\u0441\u0442\u0440\u0430\u043d\u0438\u0446\u0430.htm");
    const QByteArray pageUtf8 = "\xd1\x81\xd1\x82\xd1\x80\xd0\xb0\xd0\xbd\xd0\xb8\xd1\x86\xd0\xb0.htm";

    // With an ASCII log-in FEAT is not needed until the first name that is not ASCII, here the
    // directory. OPTS UTF8 ON follows FEAT, and from then on names go out in UTF-8.
    QTest::newRow("UTF8 announced: the names in UTF-8")
        << utf8 << "alice" << "secret" << QString::fromUtf8("caf\u00e9") << page
        << Commands{"USER alice", "PASS secret", "FEAT", "OPTS UTF8 ON", "CWD caf\xc3\xa9",
                    "PORT", "STOR " + pageUtf8}
        << Failure{};
    // A user name that is not ASCII makes FEAT and OPTS come before USER, so the log-in itself is
    // in UTF-8.
    QTest::newRow("UTF8 announced: log-in in UTF-8")
        << utf8 << QString::fromUtf8("J\u00fcrgen") << QString::fromUtf8("p\u2713w") << "www"
        << "a.htm"
        << Commands{"FEAT", "OPTS UTF8 ON", "USER J\xc3\xbcrgen", "PASS p\xe2\x9c\x93w", "CWD www",
                    "PORT", "STOR a.htm"}
        << Failure{};
    // A refused FEAT is treated as announcing nothing. It is asked only when the remote name needs
    // it, just before PORT, and the name goes out in Windows-1252.
    QTest::newRow("nothing announced: the code page carries it")
        << QByteArray("500 FEAT not understood\r\n") << "alice" << "secret" << "www"
        << QString::fromUtf8("caf\u00e9.htm")
        << Commands{"USER alice", "PASS secret", "CWD www", "FEAT", "PORT", "STOR caf\xe9.htm"}
        << Failure{};
    // The name is checked before PORT, so no data connection is set up for a name that cannot be
    // sent.
    QTest::newRow("no UTF8: a name the code page cannot carry")
        << noUtf8 << "alice" << "secret" << "www" << page
        << Commands{"USER alice", "PASS secret", "CWD www", "FEAT"}
        << Failure{"Exception", "The remote file name \"" + page +
                                    "\" holds characters that the server's code page "
                                    "(Windows-1252) cannot carry, and the server does not "
                                    "announce UTF-8"};
    // The directory fails the check after FEAT, so CWD is never sent.
    QTest::newRow("no UTF8: a directory the code page cannot carry")
        << noUtf8 << "alice" << "secret" << QString::fromUtf8("\u65e5\u672c") << "a.htm"
        << Commands{"USER alice", "PASS secret", "FEAT"}
        << Failure{"Exception", QString::fromUtf8("The directory \"\u65e5\u672c\" holds characters "
                                                  "that the server's code page (Windows-1252) "
                                                  "cannot carry, and the server does not "
                                                  "announce UTF-8")};
    // The password fails the check before USER goes out, and the client then ends the session with
    // QUIT.
    QTest::newRow("no UTF8: a password the code page cannot carry")
        << noUtf8 << "alice" << QString::fromUtf8("p\u2713w") << "www" << "a.htm"
        << Commands{"FEAT", "QUIT"}
        << Failure{"Exception", "The password holds characters that the server's code page "
                                "(Windows-1252) cannot carry, and the server does not "
                                "announce UTF-8"};
}

// Runs Connect, ChangeDir and Upload in turn and compares what was raised, what was sent, and what
// was stored.
void TestFtpClient::namesBeyondTheCodePage() {
    QFETCH(QByteArray, feat);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, directory);
    QFETCH(QString, remote);
    QFETCH(Commands, commands);
    QFETCH(Failure, failure);
    WorkDir dir;
    // WorkDir appears to make the relative name "upload.fil" resolve inside it, since Upload is
    // given only that name.
    writeBytes(dir.file("upload.fil"), "page");
    ScriptedFtpServer server;
    server.replies["FEAT"] = {feat};
    server.replies["OPTS"] = {"200 Always in UTF8 mode.\r\n"};
    TNMFTP client;
    aim(client, server, user, password);
    // All three calls sit in one lambda, so the first failure skips the calls after it.
    const Failure got = outcome([&] {
        client.Connect();
        client.ChangeDir(directory);
        client.Upload("upload.fil", remote);
    });
    QCOMPARE(got, failure);
    Commands sent;
    // The PORT argument holds a port the system picks, so only the verb is compared.
    for (const QByteArray& c : server.commands)
        sent << (c.startsWith("PORT") ? QByteArray("PORT") : c);
    QCOMPARE(sent, commands);
    // Stored bytes are checked only on success; after a failure nothing is expected to arrive.
    if (failure == Failure{})
        QCOMPARE(server.stored, QByteArray("page"));
}

void TestFtpClient::lineBreaksRefusedBeforeAnyTraffic() {
    // A line break would end the command and start one of the user's making.
    const Failure lineBreak{"Exception", "A line break cannot be sent to the server"};
    ScriptedFtpServer server;
    TNMFTP client;
    // The name is checked before the socket opens: the server counts no control connection.
    aim(client, server, "alice\r\nDELE index.htm");
    QCOMPARE(outcome([&] { client.Connect(); }), lineBreak);
    QCOMPARE(server.controlConnections, 0);
    aim(client, server, "alice", "pass\nword");
    QCOMPARE(outcome([&] { client.Connect(); }), lineBreak);
    QCOMPARE(server.controlConnections, 0);

    WorkDir dir;
    writeBytes(dir.file("upload.fil"), "page");
    aim(client, server);
    client.Connect();
    server.commands.clear();
    // After connecting, both Upload and ChangeDir refuse the line break before sending anything. A
    // lone CR counts as a line break just as CR LF does.
    QCOMPARE(outcome([&] { client.Upload("upload.fil", "x.htm\r\nDELE index.htm"); }), lineBreak);
    QCOMPARE(outcome([&] { client.ChangeDir("www\rDELE index.htm"); }), lineBreak);
    QCOMPARE(server.commands, Commands{});
    QVERIFY(client.Connected());
}

void TestFtpClient::preliminaryRepliesAreBounded_data() {
    QTest::addColumn<int>("preliminaries");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<Failure>("failure");
    // The limit is read from a fresh client, so the rows follow the default whatever it is.
    const int most = TNMFTP().MaxPreliminaryReplies;
    QTest::newRow("as many as allowed")
        << most << false << Failure{};
    // One 120 more than allowed: the client gives up before it reaches the 220.
    QTest::newRow("one too many")
        << most + 1 << false
        << Failure{"ESockError", "The server never became ready: it sent only preliminary replies"};
    // One "120" every 100 ms, each well within the wait limit, for ever.
    QTest::newRow("for ever, within the count")
        << 0 << true << Failure{"ESockError", "Timed out waiting for the server's reply"};
}

// Builds the greeting as the row's number of 120 lines followed by a 220, or as an endless 120
// every 100 ms.
void TestFtpClient::preliminaryRepliesAreBounded() {
    QFETCH(int, preliminaries);
    QFETCH(bool, endless);
    QFETCH(Failure, failure);
    ScriptedFtpServer server;
    server.greeting.clear();
    for (int i = 0; i < preliminaries; ++i)
        server.greeting += "120 Service ready in a minute\r\n";
    if (endless) {
        server.repeatedLine = "120 Service ready in a minute\r\n";
        server.repeatEveryMs = 100;
    } else {
        server.greeting += "220 Ready\r\n";
    }
    TNMFTP client;
    aim(client, server);
    client.WaitLimitMs = 1000;
    // At one 120 every 100 ms, about ten arrive within the one-second limit, far below 1000. The
    // wait limit, not the count, must end the endless row. It therefore bounds the whole wait for
    // a final reply, not each line.
    client.MaxPreliminaryReplies = endless ? 1000 : client.MaxPreliminaryReplies;
    QCOMPARE(outcome([&] { client.Connect(); }), failure);
    // The client counts as connected exactly when Connect succeeded.
    QCOMPARE(client.Connected(), failure == Failure{});
}

void TestFtpClient::abortEndsAnyOperation_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Failure>("failure");
    const Failure aborted{"EAbortError", "The command was aborted; the connection was closed"};
    QTest::newRow("Connect") << "Connect" << aborted;
    QTest::newRow("Change Dir") << "ChangeDir" << aborted;
    // Disconnecting was asked for: it is what happens.
    QTest::newRow("Disconnect") << "Disconnect" << Failure{};
}

void TestFtpClient::abortEndsAnyOperation() {
    // Waits that only Abort can end: no wait limit, a server that never answers.
    QFETCH(QString, operation);
    QFETCH(Failure, failure);
    ScriptedFtpServer server;
    TNMFTP client;
    aim(client, server);
    if (operation == "Connect") {
        server.greeting.clear();
        // No greeting, only 120 lines repeated without end, so Connect never completes by itself.
        server.repeatedLine = "120 Service ready in a minute\r\n";
    } else {
        client.Connect();
        // CWD and QUIT get no answer, so both ChangeDir and Disconnect wait forever.
        server.silentOn = {"CWD", "QUIT"};
    }
    // A wait limit of 0 and a huge preliminary count mean only Abort can end the wait.
    client.WaitLimitMs = 0;
    client.MaxPreliminaryReplies = 1000000;
    // Abort is due 200 ms into the wait. The value runAfter returns is held in abort for the rest
    // of the test.
    const auto abort = runAfter(200, [&] { client.Abort(); });
    QCOMPARE(outcome([&] {
                 if (operation == "Connect")
                     client.Connect();
                 else if (operation == "ChangeDir")
                     client.ChangeDir("www");
                 else
                     client.Disconnect();
             }),
             failure);
    // After an Abort the client is neither connected nor busy, whichever operation was running.
    QVERIFY(!client.Connected());
    QVERIFY(!client.Busy());
    // The next command starts afresh.
    server.silentOn.clear();
    server.repeatedLine.clear();
    server.greeting = "220 Ready\r\n";
    client.WaitLimitMs = 5000;
    QCOMPARE(outcome([&] { client.Connect(); }), Failure{});
    QCOMPARE(outcome([&] { client.ChangeDir("www"); }), Failure{});
}

void TestFtpClient::changeDir_data() {
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<Failure>("failure");

    // CWD refuses from 400 to 599; codes from 600 up, and 399, pass as success.
    QTest::newRow("250") << "/www" << QByteArray("250 ok\r\n") << QByteArray("CWD /www")
                         << Failure{};
    // The directory goes out exactly as given, leading and trailing blanks included, after a
    // single separating space.
    QTest::newRow("blanks untouched")
        << " my dir/ x " << QByteArray("250 ok\r\n") << QByteArray("CWD  my dir/ x ") << Failure{};
    QTest::newRow("empty") << "" << QByteArray("250 ok\r\n") << QByteArray("CWD ") << Failure{};
    QTest::newRow("multi-line 250")
        << "www" << QByteArray("250-one\r\n250 two\r\n") << QByteArray("CWD www") << Failure{};
    QTest::newRow("399 does not refuse")
        << "www" << QByteArray("399 odd\r\n") << QByteArray("CWD www") << Failure{};
    QTest::newRow("400 refuses") << "www" << QByteArray("400 no\r\n") << QByteArray("CWD www")
                                 << Failure{"FTPException", "400 no\r\n"};
    QTest::newRow("550 refuses") << "nope" << QByteArray("550 No such directory.\r\n")
                                 << QByteArray("CWD nope")
                                 << Failure{"FTPException", "550 No such directory.\r\n"};
    QTest::newRow("600 does not refuse")
        << "www" << QByteArray("600 odd\r\n") << QByteArray("CWD www") << Failure{};
}

// Connects, changes directory, and checks the last command line and that even a refusal keeps the
// session.
void TestFtpClient::changeDir() {
    QFETCH(QString, directory);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, command);
    QFETCH(Failure, failure);
    ScriptedFtpServer server;
    server.replies["CWD"] = {reply};
    TNMFTP client;
    aim(client, server);
    client.Connect();
    QCOMPARE(outcome([&] { client.ChangeDir(directory); }), failure);
    QCOMPARE(server.commands.last(), command);
    QVERIFY(client.Connected());
}

void TestFtpClient::notConnected() {
    TNMFTP client;
    const Failure notConnected{"Exception", "Not Connected"};
    QCOMPARE(outcome([&] { client.ChangeDir("x"); }), notConnected);
    // Upload reports Not Connected before touching the local file, which does not exist here.
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }), notConnected);
    // Disconnect and Abort on a client that never connected do nothing and raise nothing.
    QCOMPARE(outcome([&] { client.Disconnect(); }), Failure{});
    QCOMPARE(outcome([&] { client.Abort(); }), Failure{});
}

void TestFtpClient::serverClosesControlConnection() {
    ScriptedFtpServer server;
    TNMFTP client;
    aim(client, server);
    client.Connect();
    // The server drops the control connection; QTRY_VERIFY polls until the client has noticed.
    server.closeControl();
    QTRY_VERIFY(!client.Connected());
    const Failure notConnected{"Exception", "Not Connected"};
    QCOMPARE(outcome([&] { client.ChangeDir("x"); }), notConnected);
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }), notConnected);
    QCOMPARE(outcome([&] { client.Disconnect(); }), Failure{});
    // Nothing after the log-in reached the server; every refusal happened in the client.
    QCOMPARE(server.commands, (Commands{"USER alice", "PASS secret"}));
    // Connect starts a new session.
    QCOMPARE(outcome([&] { client.Connect(); }), Failure{});
    QCOMPARE(server.controlConnections, 2);

    // Closed while the client waits for a reply: the system's error, and the
    // session is over.
    server.closeOn = {"CWD"};
    const Failure f = outcome([&] { client.ChangeDir("x"); });
    QCOMPARE(f.kind, QString("ESockError"));
    QVERIFY2(f.message.startsWith("1: "), qPrintable(f.message));
    QVERIFY(!client.Connected());
}

// QUIT refuses from 301 to 599; 300 and 600 pass as success.
void TestFtpClient::disconnect_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Failure>("failure");
    QTest::newRow("221") << QByteArray("221 Bye\r\n") << Failure{};
    QTest::newRow("300 does not refuse") << QByteArray("300 odd\r\n") << Failure{};
    QTest::newRow("301 refuses") << QByteArray("301 odd\r\n")
                                 << Failure{"FTPException", "301 odd\r\n"};
    QTest::newRow("500 refuses") << QByteArray("500 What?\r\n")
                                 << Failure{"FTPException", "500 What?\r\n"};
    QTest::newRow("600 does not refuse") << QByteArray("600 odd\r\n") << Failure{};
}

void TestFtpClient::disconnect() {
    QFETCH(QByteArray, reply);
    QFETCH(Failure, failure);
    ScriptedFtpServer server;
    server.replies["QUIT"] = {reply};
    TNMFTP client;
    aim(client, server);
    client.Connect();
    // Even when QUIT is refused, the client ends up disconnected.
    QCOMPARE(outcome([&] { client.Disconnect(); }), failure);
    QVERIFY(!client.Connected());
    QCOMPARE(server.commands, (Commands{"USER alice", "PASS secret", "QUIT"}));
    // Once more: nothing to do.
    QCOMPARE(outcome([&] { client.Disconnect(); }), Failure{});
    QCOMPARE(server.commands.size(), 3);
}

void TestFtpClient::portCommandArgument_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("argument");
    // In the first row no two bytes are alike, so any byte out of its place shows.
    QTest::newRow("documentation address") << "192.0.2.7" << 0x1234 << "192,0,2,7,18,52";
    QTest::newRow("loopback, port below 256") << "127.0.0.1" << 21 << "127,0,0,1,0,21";
    // 0xfffe gives 255 and 254, so address and port bytes above 127 must print as unsigned
    // numbers.
    QTest::newRow("bytes above 127") << "255.254.253.128" << 0xfffe << "255,254,253,128,255,254";
    // 0x0100 gives a high byte of 1 and a low byte of 0, which must still be written out.
    QTest::newRow("low byte of the port zero") << "10.20.30.40" << 0x0100 << "10,20,30,40,1,0";
}

void TestFtpClient::portCommandArgument() {
    QFETCH(QString, address);
    QFETCH(int, port);
    // QTEST compares the client library's PortArgument with the row's "argument" column. The local
    // portArgument helper is a separate, independent formula used by upload.
    QTEST(PortArgument(QHostAddress(address), quint16(port)), "argument");
}

void TestFtpClient::upload_data() {
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QByteArray>("stor");
    // An empty remote name makes STOR use the local file's name.
    QTest::newRow("empty name is the local file's") << "" << QByteArray("STOR upload.fil");
    QTest::newRow("plain") << "index.htm" << QByteArray("STOR index.htm");
    QTest::newRow("blanks untouched") << "  my page .htm " << QByteArray("STOR   my page .htm ");
    QTest::newRow("folders as typed") << "www/sub/p.htm" << QByteArray("STOR www/sub/p.htm");
    // A server that announces nothing in FEAT (asked once, as a name needs it)
    // gets the single-byte code page.
    QTest::newRow("code page") << QString::fromUtf8("caf\u00e9\u20ac.htm")
                               << QByteArray("STOR caf\xe9\x80.htm");
}

void TestFtpClient::upload() {
    QFETCH(QString, remote);
    QFETCH(QByteArray, stor);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), sampleDocument());
    ScriptedFtpServer server;
    TNMFTP client;
    aim(client, server);
    client.Connect();
    // Clearing the record keeps only the upload's own commands.
    server.commands.clear();
    QCOMPARE(outcome([&] { client.Upload("upload.fil", remote); }), Failure{});
    QCOMPARE(server.stored, sampleDocument());
    // Only the code page row needs FEAT, which comes before PORT; it is dropped so every row
    // checks the same pair.
    if (server.commands.value(0) == "FEAT")
        server.commands.removeFirst();
    QCOMPARE(server.commands.size(), 2);
    // The PORT numbers name the listening socket the server reached, on the
    // control connection's local address.
    QCOMPARE(server.portAddress, QHostAddress(QHostAddress::LocalHost));
    // The argument must name the port the server actually connected to.
    QCOMPARE(server.commands[0], ("PORT " + portArgument(server.portPort)).toLatin1());
    QCOMPARE(server.commands[1], stor);
    QCOMPARE(server.dataConnections, 1);
    QVERIFY(client.Connected());

    // A second upload from the same client sends the same file again.
    QCOMPARE(outcome([&] { client.Upload(dir.file("upload.fil"), remote); }), Failure{});
    QCOMPARE(server.stored, sampleDocument());
    QCOMPARE(server.commands.size(), 4);
}

void TestFtpClient::uploadRefusals_data() {
    QTest::addColumn<QByteArray>("portReply");
    QTest::addColumn<QByteArray>("storReply");
    QTest::addColumn<Commands>("verbs");
    QTest::addColumn<Failure>("failure");

    const Commands both{"PORT", "STOR"};
    // PORT refuses only from 301 to 599; a 300 or 600 lets STOR follow.
    QTest::newRow("PORT 300 goes on")
        << QByteArray("300 odd\r\n") << QByteArray("150 go\r\n") << both << Failure{};
    // A refused PORT ends the upload before STOR.
    QTest::newRow("PORT 301 refuses") << QByteArray("301 odd\r\n") << QByteArray()
                                      << Commands{"PORT"} << Failure{"FTPException", "301 odd\r\n"};
    QTest::newRow("PORT 599 refuses") << QByteArray("599 no\r\n") << QByteArray()
                                      << Commands{"PORT"} << Failure{"FTPException", "599 no\r\n"};
    QTest::newRow("PORT 600 goes on")
        << QByteArray("600 odd\r\n") << QByteArray("150 go\r\n") << both << Failure{};
    QTest::newRow("STOR 301 refuses") << QByteArray("200 ok\r\n") << QByteArray("301 odd\r\n")
                                      << both << Failure{"FTPException", "301 odd\r\n"};
    QTest::newRow("STOR 553 refuses")
        << QByteArray("200 ok\r\n") << QByteArray("553 Could not create file.\r\n") << both
        << Failure{"FTPException", "553 Could not create file.\r\n"};
}

void TestFtpClient::uploadRefusals() {
    QFETCH(QByteArray, portReply);
    QFETCH(QByteArray, storReply);
    QFETCH(Commands, verbs);
    QFETCH(Failure, failure);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), "text");
    ScriptedFtpServer server;
    server.replies["PORT"] = {portReply};
    server.replies["STOR"] = {storReply};
    // Let the data connection come whatever the server said.
    server.dataConnect = ScriptedFtpServer::DataConnect::OnPort;
    TNMFTP client;
    aim(client, server);
    client.Connect();
    server.commands.clear();
    QCOMPARE(outcome([&] { client.Upload("upload.fil", "x"); }), failure);
    Commands sent;
    for (const QByteArray& c : server.commands)
        sent << c.left(4);
    QCOMPARE(sent, verbs);
    // Refusals of PORT or STOR end only the upload; the session stays connected.
    QVERIFY(client.Connected());
    if (failure == Failure{})
        QCOMPARE(server.stored, QByteArray("text"));
}

void TestFtpClient::uploadDataConnectionQuirks_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("atOnce");
    QTest::addColumn<bool>("dribble");
    QTest::addColumn<QByteArray>("afterData");
    QTest::addColumn<QByteArray>("content");

    using D = ScriptedFtpServer::DataConnect;
    const QByteArray doc = sampleDocument();
    QTest::newRow("connects on STOR")
        << int(D::OnStor) << false << false << QByteArray("226 ok\r\n") << doc;
    QTest::newRow("connects on PORT")
        << int(D::OnPort) << false << false << QByteArray("226 ok\r\n") << doc;
    QTest::newRow("150 and 226 in one write")
        << int(D::OnStor) << true << false << QByteArray("226 ok\r\n") << doc;
    QTest::newRow("dribbled replies")
        << int(D::OnStor) << true << true << QByteArray("226-all\r\n226 done\r\n") << doc;
    // In this mode another connection reaches the client's listening socket before the server's.
    // The test expects strangerRefused to be set and the real transfer to arrive whole.
    QTest::newRow("a stranger comes first")
        << int(D::StrangerFirst) << false << false << QByteArray("226 ok\r\n") << doc;
    QTest::newRow("empty document")
        << int(D::OnStor) << false << false << QByteArray("226 ok\r\n") << QByteArray();
    // Just over 5 MB, filled with i*31 mod 251. Since 31 and 251 share no factor, the pattern
    // repeats every 251 bytes, so a block that is moved, lost or doubled changes the contents.
    QByteArray big(5 * 1024 * 1024 + 3, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 % 251);
    QTest::newRow("5 MB") << int(D::OnStor) << false << false << QByteArray("226 ok\r\n") << big;
}

// Uploads under one data-connection quirk, then checks the stored bytes and that a following CWD
// gets its own reply.
void TestFtpClient::uploadDataConnectionQuirks() {
    QFETCH(int, mode);
    QFETCH(bool, atOnce);
    QFETCH(bool, dribble);
    QFETCH(QByteArray, afterData);
    QFETCH(QByteArray, content);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), content);
    ScriptedFtpServer server;
    server.dataConnect = ScriptedFtpServer::DataConnect(mode);
    server.storRepliesAtOnce = atOnce;
    server.dribble = dribble;
    server.afterData = afterData;
    TNMFTP client;
    aim(client, server);
    client.Connect();
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }), Failure{});
    // With "226" sent early the client may be done before the server has seen
    // the end of the data.
    QTRY_COMPARE(server.dataConnections, 1);
    QCOMPARE(server.stored.size(), content.size());
    QVERIFY(server.stored == content);
    // Only the StrangerFirst mode should produce a refused stranger.
    QCOMPARE(server.strangerRefused, mode == int(ScriptedFtpServer::DataConnect::StrangerFirst));
    // Every reply was read whole: the next command gets its own answer.
    QCOMPARE(outcome([&] { client.ChangeDir("next"); }), Failure{});
    QCOMPARE(server.commands.last(), QByteArray("CWD next"));
}

void TestFtpClient::refusalAfterTheData_data() {
    QTest::addColumn<QByteArray>("afterData");
    QTest::addColumn<Failure>("failure");
    // 226 and 250 after the data are success; 4xx and 5xx refuse; 600 passes.
    QTest::newRow("226") << QByteArray("226 Transfer complete.\r\n") << Failure{};
    QTest::newRow("250") << QByteArray("250 Done.\r\n") << Failure{};
    QTest::newRow("451") << QByteArray("451 Disk trouble.\r\n")
                         << Failure{"FTPException", "451 Disk trouble.\r\n"};
    QTest::newRow("552") << QByteArray("552 Quota exceeded.\r\n")
                         << Failure{"FTPException", "552 Quota exceeded.\r\n"};
    QTest::newRow("599") << QByteArray("599 No.\r\n") << Failure{"FTPException", "599 No.\r\n"};
    QTest::newRow("600") << QByteArray("600 Odd.\r\n") << Failure{};
}

void TestFtpClient::refusalAfterTheData() {
    // The bytes went out, but the server did not keep them.
    QFETCH(QByteArray, afterData);
    QFETCH(Failure, failure);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), sampleDocument());
    ScriptedFtpServer server;
    server.afterData = afterData;
    TNMFTP client;
    aim(client, server);
    client.Connect();
    // A refusal after the data raises FTPException but keeps the session.
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }), failure);
    QVERIFY(client.Connected());
}

void TestFtpClient::uploadMissingFile() {
    WorkDir dir;
    ScriptedFtpServer server;
    TNMFTP client;
    aim(client, server);
    client.Connect();
    server.commands.clear();
    // The local file is opened before any command, so its absence sends nothing and keeps the
    // session.
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }),
             (Failure{"Exception", "Cannot open file upload.fil"}));
    QCOMPARE(server.commands, Commands{});
    QVERIFY(client.Connected());
}

void TestFtpClient::uploadProgress() {
    WorkDir dir;
    // 8 MiB of one byte, large enough for more than one progress report.
    const QByteArray content(8 * 1024 * 1024, 'p');
    writeBytes(dir.file("upload.fil"), content);
    ScriptedFtpServer server;
    TNMFTP client;
    aim(client, server);
    client.Connect();
    QSignalSpy progress(&client, &TNMFTP::uploadProgress);
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }), Failure{});
    // The signal carries the bytes sent so far and the total. The first report is 0, the last is
    // the total, and each report carries the total as its second argument.
    QVERIFY(progress.size() >= 2);
    QCOMPARE(progress.first().at(0).toLongLong(), 0);
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(content.size()));
    for (const QList<QVariant>& args : progress)
        QCOMPARE(args.at(1).toLongLong(), qint64(content.size()));
}

void TestFtpClient::passiveUpload_data() {
    QTest::addColumn<QByteArray>("epsvReply");
    QTest::addColumn<QString>("pasvNames");
    QTest::addColumn<Commands>("verbs");

    // An empty epsvReply leaves EPSV to the server's default answer, which accepts it.
    QTest::newRow("EPSV accepted") << QByteArray() << "127.0.0.1" << Commands{"EPSV", "STOR"};
    // Only 500 and 502 to EPSV make the client fall back to PASV.
    QTest::newRow("EPSV unknown (500): PASV") << QByteArray("500 Unknown command.\r\n")
                                              << "127.0.0.1" << Commands{"EPSV", "PASV", "STOR"};
    QTest::newRow("EPSV not implemented (502): PASV")
        << QByteArray("502 Command not implemented.\r\n") << "127.0.0.1"
        << Commands{"EPSV", "PASV", "STOR"};
    // A server behind NAT names its private address; a hostile one, a third
    // machine. Either way the client goes to the server it talks to.
    QTest::newRow("PASV names another address")
        << QByteArray("500 Unknown command.\r\n") << "10.9.8.7" << Commands{"EPSV", "PASV", "STOR"};
}

void TestFtpClient::passiveUpload() {
    QFETCH(QByteArray, epsvReply);
    QFETCH(QString, pasvNames);
    QFETCH(Commands, verbs);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), sampleDocument());
    ScriptedFtpServer server;
    if (!epsvReply.isEmpty())
        server.replies["EPSV"] = {epsvReply};
    server.pasvNames = QHostAddress(pasvNames);
    TNMFTP client;
    aim(client, server);
    // Passive makes the client open the data connection itself, after EPSV or PASV.
    client.Passive = true;
    client.Connect();
    server.commands.clear();
    QCOMPARE(outcome([&] { client.Upload("upload.fil", "page.htm"); }), Failure{});
    QCOMPARE(server.stored, sampleDocument());
    QCOMPARE(server.passiveConnections, 1);
    Commands sent;
    for (const QByteArray& c : server.commands)
        sent << c.left(4);
    QCOMPARE(sent, verbs);
    QCOMPARE(server.commands.last(), QByteArray("STOR page.htm"));
    QVERIFY(client.Connected());
}

void TestFtpClient::passiveRefusals_data() {
    QTest::addColumn<QByteArray>("epsvReply");
    QTest::addColumn<QByteArray>("pasvReply");
    QTest::addColumn<Commands>("verbs");
    QTest::addColumn<Failure>("failure");

    // A refusal other than 500 or 502 ends the upload without trying PASV.
    QTest::newRow("EPSV refused otherwise")
        << QByteArray("550 Not now.\r\n") << QByteArray() << Commands{"EPSV"}
        << Failure{"FTPException", "550 Not now.\r\n"};
    QTest::newRow("PASV refused") << QByteArray("502 No.\r\n")
                                  << QByteArray("530 Not logged in.\r\n")
                                  << Commands{"EPSV", "PASV"}
                                  << Failure{"FTPException", "530 Not logged in.\r\n"};
    // A 229 without the port between bars fails. The message quotes the reply line without its CR
    // LF.
    QTest::newRow("EPSV names no port")
        << QByteArray("229 Entering Extended Passive Mode\r\n") << QByteArray() << Commands{"EPSV"}
        << Failure{"ESockError",
                   "The server's passive mode reply names no port: 229 Entering Extended "
                   "Passive Mode"};
    QTest::newRow("PASV names no port")
        << QByteArray("500 ?\r\n") << QByteArray("227 Later.\r\n") << Commands{"EPSV", "PASV"}
        << Failure{"ESockError", "The server's passive mode reply names no port: 227 Later."};
}

void TestFtpClient::passiveRefusals() {
    QFETCH(QByteArray, epsvReply);
    QFETCH(QByteArray, pasvReply);
    QFETCH(Commands, verbs);
    QFETCH(Failure, failure);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), "text");
    ScriptedFtpServer server;
    server.replies["EPSV"] = {epsvReply};
    // PASV gets a scripted reply only in rows that give one.
    if (!pasvReply.isEmpty())
        server.replies["PASV"] = {pasvReply};
    TNMFTP client;
    aim(client, server);
    client.Passive = true;
    client.Connect();
    server.commands.clear();
    QCOMPARE(outcome([&] { client.Upload("upload.fil", "x"); }), failure);
    QCOMPARE(server.commands, verbs);
    QVERIFY(client.Connected());

    // A port nobody listens on: the message names where the client tried to go.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // The port goes in the extended form that EPSV uses, with the address fields left empty.
    server.replies["EPSV"] = {"229 Entering Extended Passive Mode (|||" +
                              QByteArray::number(closedPort) + "|)\r\n"};
    const Failure f = outcome([&] { client.Upload("upload.fil", "x"); });
    QCOMPARE(f.kind, QString("ESockError"));
    // The message must name the control connection's address and the port; only its start is
    // checked.
    QVERIFY2(f.message.startsWith(
                 QStringLiteral("Cannot make the passive data connection to 127.0.0.1:%1 (")
                     .arg(closedPort)),
             qPrintable(f.message));
    // A failed passive connection ends only the upload.
    QVERIFY(client.Connected());
}

void TestFtpClient::refusalWhileAwaitingTheData_data() {
    // What the server says on the control connection while the client waits
    // for its data connection.
    QTest::addColumn<QByteArray>("afterStor");
    QTest::addColumn<Failure>("failure");
    QTest::newRow("cannot open the data connection")
        << QByteArray("425 Cannot open data connection.\r\n")
        << Failure{"FTPException", "425 Cannot open data connection.\r\n"};
    QTest::newRow("transfer aborted")
        << QByteArray("426 Connection closed; transfer aborted.\r\n")
        << Failure{"FTPException", "426 Connection closed; transfer aborted.\r\n"};
}

void TestFtpClient::refusalWhileAwaitingTheData() {
    QFETCH(QByteArray, afterStor);
    QFETCH(Failure, failure);
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), "text");
    ScriptedFtpServer server;
    // The server never connects for data, so the client would wait for the data connection until
    // the refusal ends the wait.
    server.dataConnect = ScriptedFtpServer::DataConnect::Never;
    server.storRepliesAtOnce = true; // "150", then the refusal
    server.afterData = afterStor;
    TNMFTP client;
    aim(client, server);
    // A 20-second limit: a quick result shows that the refusal, not the timer, ended the wait.
    client.WaitLimitMs = 20000;
    client.Connect();
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }), failure);
    QVERIFY(client.Connected());
    // Every reply was read: the next command gets its own.
    QCOMPARE(outcome([&] { client.ChangeDir("next"); }), Failure{});
}

void TestFtpClient::abortBeforeAccept() {
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), "text");
    ScriptedFtpServer server;
    server.dataConnect = ScriptedFtpServer::DataConnect::Never;
    TNMFTP client;
    aim(client, server);
    client.Connect();
    server.commands.clear();
    // Abort pressed while the PORT reply is still coming: STOR still goes
    // out, then the wait for the data connection ends at once.
    server.dribble = true;
    server.replies["PORT"] = {"200 PORT command successful, slowly\r\n"};
    // Five milliseconds into the slow PORT reply.
    QTimer::singleShot(5, &client, [&] { client.Abort(); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }),
             (Failure{"ESockError", "Accepting Canceled"}));
    // Well under the five-second wait limit: the Abort, not the timer, ended the wait.
    QVERIFY(clock.elapsed() < 4000);
    // PORT and STOR both went out before the wait for the data connection ended.
    QCOMPARE(server.commands.size(), 2);
    QCOMPARE(server.commands[1], QByteArray("STOR upload.fil"));
    QVERIFY(client.Connected());
    // No answer to the broken transfer ever comes: the next command waits a
    // moment for it, not its whole wait limit, then goes on.
    server.dribble = false;
    // With a 30-second limit, finishing under 4 s shows that only a short wait is spent on the
    // missing answer.
    client.WaitLimitMs = 30000;
    clock.restart();
    QCOMPARE(outcome([&] { client.ChangeDir("www"); }), Failure{});
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(server.commands.last(), QByteArray("CWD www"));
}

void TestFtpClient::abortDuringSendThenUploadAgain() {
    WorkDir dir;
    // 32 MiB of zeros, with the first byte of each 4096-byte block set to its block number cut
    // down to a char. Misplaced blocks then show in the comparison.
    QByteArray content(32 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < content.size(); i += 4096)
        content[i] = char(i / 4096);
    writeBytes(dir.file("upload.fil"), content);
    ScriptedFtpServer server;
    server.holdData = true; // the transfer stalls until the server reads
    server.afterData = "426 Connection closed; transfer aborted.\r\n";
    TNMFTP client;
    aim(client, server);
    client.Connect();
    server.commands.clear();
    // On the first progress report (0 bytes sent), Abort is set for 50 ms later, while the stalled
    // send is in progress.
    connect(&client, &TNMFTP::uploadProgress, &client, [&](qint64 sent) {
        if (sent == 0)
            QTimer::singleShot(50, &client, [&] { client.Abort(); });
    });
    // Aborting a send keeps the control connection.
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }),
             (Failure{"EAbortError", "Socket send aborted"}));
    QVERIFY(client.Connected());
    // The server answers the broken transfer only once it notices the break,
    // which may be after the next upload has begun; that answer must not be
    // taken for the reply to the next PORT.
    server.releaseData();
    // Removes the lambda so the second upload is not aborted too.
    QObject::disconnect(&client, &TNMFTP::uploadProgress, nullptr, nullptr);
    server.holdData = false;
    server.afterData = "226 Transfer complete\r\n";
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }), Failure{});
    // Two data connections: the aborted one and the new one. The second delivered the whole file.
    QCOMPARE(server.dataConnections, 2);
    QCOMPARE(server.stored.size(), content.size());
    QVERIFY(server.stored == content);
    Commands verbs;
    for (const QByteArray& c : server.commands)
        verbs << c.left(4);
    // No stray command between the two uploads; the late 426 was not taken as the reply to the
    // second PORT.
    QCOMPARE(verbs, (Commands{"PORT", "STOR", "PORT", "STOR"}));
}

void TestFtpClient::abortWithoutUpload() {
    ScriptedFtpServer server;
    TNMFTP client;
    aim(client, server);
    // Abort before Connect and Abort while idle do nothing: the client connects and stays
    // connected.
    client.Abort();
    client.Connect();
    client.Abort();
    QVERIFY(client.Connected());
    // A later upload is not affected by an Abort that came before it.
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), "fine");
    QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }), Failure{});
    QCOMPARE(server.stored, QByteArray("fine"));
}

void TestFtpClient::waitsAreBounded() {
    WorkDir dir;
    writeBytes(dir.file("upload.fil"), "text");
    // A server that never greets.
    {
        ScriptedFtpServer server;
        server.greeting.clear();
        TNMFTP client;
        aim(client, server);
        // 200 ms with no greeting ends Connect with a timeout and no session.
        client.WaitLimitMs = 200;
        QCOMPARE(outcome([&] { client.Connect(); }),
                 (Failure{"ESockError", "Timed out waiting for the server's reply"}));
        QVERIFY(!client.Connected());
    }
    // A server that stops answering: the session is given up.
    {
        ScriptedFtpServer server;
        server.silentOn = {"CWD"};
        TNMFTP client;
        aim(client, server);
        client.Connect();
        // A timeout on a command reply ends the whole session.
        client.WaitLimitMs = 200;
        QCOMPARE(outcome([&] { client.ChangeDir("x"); }),
                 (Failure{"ESockError", "Timed out waiting for the server's reply"}));
        QVERIFY(!client.Connected());
    }
    // A server that never opens the data connection: the session goes on.
    {
        ScriptedFtpServer server;
        server.dataConnect = ScriptedFtpServer::DataConnect::Never;
        TNMFTP client;
        aim(client, server);
        client.Connect();
        // A timeout waiting for the data connection ends only the upload.
        client.WaitLimitMs = 200;
        QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }),
                 (Failure{"ESockError", "Timed out waiting for the server's data connection"}));
        QVERIFY(client.Connected());
    }
    // A server that stops reading the data.
    {
        WorkDir big;
        // 32 MiB with the server holding the data, so the send stalls and the 300 ms limit ends
        // it.
        writeBytes(big.file("upload.fil"), QByteArray(32 * 1024 * 1024, 'b'));
        ScriptedFtpServer server;
        server.holdData = true;
        TNMFTP client;
        aim(client, server);
        client.Connect();
        client.WaitLimitMs = 300;
        QCOMPARE(outcome([&] { client.Upload("upload.fil", ""); }),
                 (Failure{"ESockError", "Timed out sending the file"}));
    }
}

void TestFtpClient::repliesAreBounded_data() {
    QTest::addColumn<QByteArray>("greeting");
    // A single 200 KiB line with no CR LF.
    QTest::newRow("endless line") << QByteArray("220 " + QByteArray(200 * 1024, 'x'));
    // Hyphen lines add up past 200 KiB and never reach a closing "220 " line.
    QByteArray lines = "220-hello\r\n";
    while (lines.size() < 200 * 1024)
        lines += "220-and more\r\n";
    QTest::newRow("endless multi-line reply") << lines;
}

// Either greeting must be cut off with an ESockError whose message says "too long", and the client
// must not be connected.
void TestFtpClient::repliesAreBounded() {
    QFETCH(QByteArray, greeting);
    ScriptedFtpServer server;
    server.greeting = greeting;
    TNMFTP client;
    aim(client, server);
    const Failure f = outcome([&] { client.Connect(); });
    QCOMPARE(f.kind, QString("ESockError"));
    QVERIFY2(f.message.contains("too long"), qPrintable(f.message));
    QVERIFY(!client.Connected());
}

void TestFtpClient::secondOperationRefused() {
    ScriptedFtpServer server;
    TNMFTP client;
    aim(client, server);
    client.Connect();
    server.commands.clear();
    // The dribbled CWD reply keeps ChangeDir waiting long enough for the timer to fire during its
    // wait.
    server.dribble = true; // the CWD reply takes a while
    QList<Failure> refused;
    // Fires 3 ms in, while ChangeDir("www") is still waiting. Each of the four calls must be
    // refused with BusyMessage and send nothing.
    QTimer::singleShot(3, &client, [&] {
        QVERIFY(client.Busy());
        refused << outcome([&] { client.Upload("upload.fil", ""); });
        refused << outcome([&] { client.Disconnect(); });
        refused << outcome([&] { client.Connect(); });
        refused << outcome([&] { client.ChangeDir("other"); });
    });
    // The first ChangeDir still completes normally after the refused calls.
    QCOMPARE(outcome([&] { client.ChangeDir("www"); }), Failure{});
    const Failure busy{"Exception", TNMFTP::BusyMessage};
    QCOMPARE(refused, (QList<Failure>{busy, busy, busy, busy}));
    // Only the first CWD reached the server; none of the refused calls sent a line.
    QCOMPARE(server.commands, Commands{"CWD www"});
    QVERIFY(client.Connected());
    QVERIFY(!client.Busy());
}

TAVIRO_TEST_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
