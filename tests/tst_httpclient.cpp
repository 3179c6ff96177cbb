// The HTTP client against a scripted server: the exact request bytes, answers in
// small pieces, redirects, cookies, every time-out, resets and limits.
#include "Exceptions.h"
#include "HttpAnswer.h"
#include "HttpServer.h"
#include "NMHTTP.h"
#include "TestMain.h"
#include "TimerGuard.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace taviro;
using namespace taviro::test;
using Answer = ScriptedHttpServer::Answer;
// Registering Answer as a metatype lets it serve as a QTest data column read back with QFETCH.
Q_DECLARE_METATYPE(Answer)

namespace {

// The message of what `f` raises, with its kind; empty when it raises nothing.
struct Raised {
    QString message;
    // This is set for both EAbortError and ESockError, so abortError is what tells the two kinds
    // apart.
    bool sockError = false;
    bool abortError = false;
    // This is set only for EAbort, which carries no message, so message stays empty.
    bool silent = false;
};

// The function calls f and turns the exception it raises into a Raised. EAbortError is caught
// before ESockError and the general Exception last. Any other exception type propagates. With no
// exception, the result has an empty message and all flags false.
template <class F> Raised raised(F&& f) {
    Raised r;
    try {
        f();
    } catch (const EAbort&) {
        r.silent = true;
    } catch (const EAbortError& e) {
        r = {e.Message(), true, true, false};
    } catch (const ESockError& e) {
        r = {e.Message(), true, false, false};
    } catch (const Exception& e) {
        r.message = e.Message();
    }
    return r;
}

// This builds an HTTP/1.0 200 answer with no Content-Length. Each header in extra must end with
// CRLF. For example, ok("x") gives "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nx".
QByteArray ok(const QByteArray& body, const QByteArray& extra = {}) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n" + extra + "\r\n" + body;
}

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void requestBytes_data();
    void requestBytes();
    void answers_data();
    void answers();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void redirects();
    void redirectStatuses_data();
    void redirectStatuses();
    void relativeRedirects_data();
    void relativeRedirects();
    void serverBytesNeverWriteRequestLines();
    void redirectLoopEnds();
    void timeOuts_data();
    void timeOuts();
    void headerLineMustArriveWhole();
    void connectionTimedOut();
    void connectionFailed();
    void resetMidBody_data();
    void resetMidBody();
    void bodyCompleteAtItsLength_data();
    void bodyCompleteAtItsLength();
    void wholeRequestIsBounded_data();
    void wholeRequestIsBounded();
    void cancelEndsTheRequest_data();
    void cancelEndsTheRequest();
    void closedBeforeHeaderEnds();
    void limits();
    void announcedLengthOnlyReserves();
    void longDownloadKeepsGoing();
    void secondRequestRefused();
};

void TestHttpClient::requestBytes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("scheme");
    QTest::addColumn<QByteArray>("requestLine");
    // The rows show that blanks are sent as typed and that non-ASCII characters are
    // percent-escaped as their UTF-8 bytes, e.g. é becomes %C3%A9.
    QTest::newRow("host only") << "" << false << QByteArray("GET / HTTP/1.0");
    QTest::newRow("scheme and path")
        << "/a/b.htm?x=1" << true << QByteArray("GET /a/b.htm?x=1 HTTP/1.0");
    QTest::newRow("blanks as typed")
        << "/my page.htm" << false << QByteArray("GET /my page.htm HTTP/1.0");
    QTest::newRow("non-ASCII escaped as UTF-8")
        << "/caf\u00e9\u20ac" << false << QByteArray("GET /caf%C3%A9%E2%82%AC HTTP/1.0");
}

void TestHttpClient::requestBytes() {
    QFETCH(QString, path);
    QFETCH(bool, scheme);
    QFETCH(QByteArray, requestLine);
    ScriptedHttpServer server({{ok("x")}});
    TNMHTTP http;
    http.TimeOut = 5000;
    const QString address = (scheme ? QStringLiteral("http://") : QString()) + server.address(path);
    http.Get(address);
    QCOMPARE(server.requests.size(), 1);
    // The port selects the connection but never appears in the Host line.
    QCOMPARE(server.requests[0], requestLine + "\r\nHost: 127.0.0.1\r\n\r\n");
    QCOMPARE(http.Body, QByteArray("x"));
}

void TestHttpClient::answers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("cookie");

    QTest::newRow("page") << ok("<html>\r\n</html>\r\n") << 200
                          << QByteArray("<html>\r\n</html>\r\n") << "";
    // Bare LF line ends are accepted. The NUL byte stays in the body, which is why the expected
    // bytes are built with an explicit length of 6.
    QTest::newRow("LF only, NUL kept") << (QByteArray("HTTP/1.0 200 OK\n\na\nb") + '\0' + "c\n")
                                       << 200 << QByteArray("a\nb\0c\n", 6) << "";
    QTest::newRow("404 is an answer") << QByteArray("HTTP/1.0 404 Not Found\r\n\r\nmissing") << 404
                                      << QByteArray("missing") << "";
    QTest::newRow("500 is an answer")
        << QByteArray("HTTP/1.1 500 Oops\r\n\r\n") << 500 << QByteArray() << "";
    // Header names match regardless of case. A later Set-Cookie replaces an earlier one, and its
    // attributes are kept.
    QTest::newRow("last cookie wins") << ok("c", "Set-Cookie: a=1\r\nset-cookie: b=2; path=/\r\n")
                                      << 200 << QByteArray("c") << "b=2; path=/";
    // With the next row, this shows cookie bytes read as UTF-8 when they form valid UTF-8, and
    // otherwise by a single-byte code page.
    QTest::newRow("cookie in the single-byte code page")
        << ok("", "Set-Cookie: n=\xe9\r\n") << 200 << QByteArray() << "n=\u00e9";
    QTest::newRow("cookie in UTF-8") << ok("", "Set-Cookie: g=Gr\xc3\xbc\xc3\x9f\x65\r\n") << 200
                                     << QByteArray() << "g=Gr\u00fc\u00dfe";
    // A redirect status is followed only when a Location is present. Here the 302 and its body are
    // returned unchanged.
    QTest::newRow("redirect without Location is returned")
        << QByteArray("HTTP/1.0 302 Found\r\n\r\nmoved") << 302 << QByteArray("moved") << "";
    QTest::newRow("304 is not followed")
        << QByteArray("HTTP/1.0 304 Not Modified\r\nLocation: /x\r\n\r\n") << 304 << QByteArray()
        << "";
}

void TestHttpClient::answers() {
    QFETCH(QByteArray, answer);
    // The server sends the answer in pieces of 3 bytes, so parsing must cope with lines split
    // anywhere.
    ScriptedHttpServer server({{answer}}, 3);
    TNMHTTP http;
    http.TimeOut = 5000;
    // The previous cookie is preset so that rows expecting an empty cookie show that each Get
    // clears it.
    http.ReceivedCookie = QStringLiteral("left over");
    QList<qint64> progress;
    // This records the byte count of each progress signal. The last count must equal the body's
    // size.
    connect(&http, &TNMHTTP::Progress, this, [&](qint64 n, qint64) { progress << n; });
    http.Get(server.address());
    QTEST(http.Status, "status");
    QTEST(http.Body, "body");
    QTEST(http.ReceivedCookie, "cookie");
    // A single connection shows that none of these answers led to a second request.
    QCOMPARE(server.connections, 1);
    QVERIFY(http.Header.startsWith("HTTP/1."));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), http.Body.size());
}

void TestHttpClient::refusedBeforeConnecting_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << ""
                           << "Empty URL";
    QTest::newRow("bad port") << "127.0.0.1:%1x/"
                              << "'%1x' is not a valid integer value";
    QTest::newRow("ftp") << "ftp://127.0.0.1:%1/x"
                         << "Only http:// and https:// addresses can be fetched, not ftp://";
    QTest::newRow("IPv6 literal")
        << "[::1]:%1/x"
        << "An IPv6 address cannot be fetched: use a host name or an IPv4 address";
    QTest::newRow("user and password")
        << "user:pass@127.0.0.1:%1/x"
        << "An address with a user name or password (before \"@\") cannot be fetched";
}

void TestHttpClient::refusedBeforeConnecting() {
    QFETCH(QString, address);
    QFETCH(QString, message);
    ScriptedHttpServer server({{ok("x")}});
    TNMHTTP http;
    http.TimeOut = 5000;
    const QString port = QString::number(server.port());
    // The server's real port replaces %1, so the only fault in each address is the one the row is
    // about.
    const Raised r = raised([&] { http.Get(QString(address).replace("%1", port)); });
    QCOMPARE(r.message, QString(message).replace("%1", port));
    QVERIFY(!r.sockError);
    // Give a connection that was made wrongly the chance to show.
    QTest::qWait(50);
    QCOMPARE(server.connections, 0);
    // A refused request must not leave the client marked busy.
    QVERIFY(!http.Busy());
}

void TestHttpClient::redirects() {
    ScriptedHttpServer target({{ok("final", "Set-Cookie: end=1\r\n")}});
    ScriptedHttpServer first({
        {"HTTP/1.0 301 Moved\r\nSet-Cookie: id=42\r\nLocation: http://" +
         target.address("/full").toLatin1() + "\r\n\r\nmoved"},
    });
    TNMHTTP http;
    http.TimeOut = 5000;
    http.Get(first.address("/start"));
    QCOMPARE(http.Body, QByteArray("final"));
    QCOMPARE(http.ReceivedCookie, QStringLiteral("end=1"));
    // The cookie from the 301 answer is sent back to the redirect's target, while ReceivedCookie
    // ends as the final answer's cookie.
    QCOMPARE(target.requests.value(0),
             QByteArray("GET /full HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: id=42\r\n\r\n"));

    // A Location without any "/" names a page beside the one asked for; one
    // with a leading "/" a path on the same server. No cookie came, so none
    // goes back.
    ScriptedHttpServer same({
        {"HTTP/1.0 302 Found\r\nLOCATION: next.htm\r\n\r\n"},
        {"HTTP/1.0 300 Choose\r\nLocation: /last.htm\r\n\r\n"},
        {ok("here")},
    });
    http.Get(same.address("/dir/first.htm"));
    QCOMPARE(http.Body, QByteArray("here"));
    QCOMPARE(http.ReceivedCookie, QString());
    // The header is named LOCATION here, so the match ignores case. next.htm resolved against
    // /dir/first.htm gives /dir/next.htm, and status 300 is followed too.
    QCOMPARE(same.requests.value(1),
             QByteArray("GET /dir/next.htm HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    QCOMPARE(same.requests.value(2),
             QByteArray("GET /last.htm HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));

    // A Location of "//host:port/path" names a server, as after a scheme.
    ScriptedHttpServer second({{ok("elsewhere")}});
    ScriptedHttpServer relative({
        {"HTTP/1.0 302 Found\r\nLocation: //" + second.address("/x").toLatin1() + "\r\n\r\n"},
        {ok("wrong server")},
    });
    http.Get(relative.address("/start"));
    QCOMPARE(http.Body, QByteArray("elsewhere"));
    QCOMPARE(second.requests, QList<QByteArray>{"GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"});
    // One connection proves that the second scripted answer ("wrong server") was never requested.
    QCOMPARE(relative.connections, 1);
}

void TestHttpClient::redirectStatuses_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("followed");
    // These are the statuses that are followed; 304, 305, 306 and 309 return their own body
    // instead.
    for (int status : {300, 301, 302, 303, 307, 308})
        QTest::addRow("%d", status) << status << true;
    for (int status : {304, 305, 306, 309})
        QTest::addRow("%d", status) << status << false;
}

void TestHttpClient::redirectStatuses() {
    QFETCH(int, status);
    QFETCH(bool, followed);
    ScriptedHttpServer server({
        {"HTTP/1.1 " + QByteArray::number(status) + " Elsewhere\r\nLocation: /final\r\n\r\n" +
         "<p>" + QByteArray::number(status) + "</p>"},
        {ok("final")},
    });
    TNMHTTP http;
    http.TimeOut = 5000;
    http.Get(server.address("/first"));
    // A followed redirect costs a second connection to the same server, for /final.
    QCOMPARE(server.connections, followed ? 2 : 1);
    QCOMPARE(http.Status, followed ? 200 : status);
    QCOMPARE(http.Body,
             followed ? QByteArray("final") : "<p>" + QByteArray::number(status) + "</p>");
    if (followed)
        QCOMPARE(server.requests.value(1),
                 QByteArray("GET /final HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
}

void TestHttpClient::relativeRedirects_data() {
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("requestLine");
    // Each Location is resolved against /dir/a.htm: "../up.htm" climbs to /up.htm, and "?page=2"
    // keeps the path and replaces the query.
    QTest::newRow("beside the page")
        << QByteArray("b.htm") << QByteArray("GET /dir/b.htm HTTP/1.0");
    QTest::newRow("one folder up") << QByteArray("../up.htm") << QByteArray("GET /up.htm HTTP/1.0");
    QTest::newRow("a query") << QByteArray("?page=2")
                             << QByteArray("GET /dir/a.htm?page=2 HTTP/1.0");
    QTest::newRow("escaped as UTF-8")
        << QByteArray("\xd0\xb0.htm") << QByteArray("GET /dir/%D0%B0.htm HTTP/1.0");
}

void TestHttpClient::relativeRedirects() {
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, requestLine);
    ScriptedHttpServer server({
        {"HTTP/1.0 301 Moved\r\nLocation: " + location + "\r\n\r\n"},
        {ok("moved here")},
    });
    TNMHTTP http;
    http.TimeOut = 5000;
    http.Get(server.address("/dir/a.htm"));
    QCOMPARE(http.Body, QByteArray("moved here"));
    QCOMPARE(server.requests.value(1), requestLine + "\r\nHost: 127.0.0.1\r\n\r\n");
}

void TestHttpClient::serverBytesNeverWriteRequestLines() {
    // A cookie holding a bare CR would write a header line of its own into the
    // next request: it is not sent back.
    ScriptedHttpServer server({
        {"HTTP/1.0 302 Found\r\nSet-Cookie: a=1\rX-Injected: yes\r\nLocation: /next\r\n\r\n"},
        {ok("next")},
    });
    TNMHTTP http;
    http.TimeOut = 5000;
    http.Get(server.address("/first"));
    QCOMPARE(http.Body, QByteArray("next"));
    QCOMPARE(server.requests.value(1), QByteArray("GET /next HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));

    // A Location with a control character is refused as a typed address is,
    // a path alone included.
    for (const QByteArray& location : {QByteArray("/x\x01y"), QByteArray("b\x01.htm")}) {
        ScriptedHttpServer bad({
            {"HTTP/1.0 301 Moved\r\nLocation: " + location + "\r\n\r\n"},
            {ok("never")},
        });
        const Raised r = raised([&] { http.Get(bad.address("/dir/a.htm")); });
        QCOMPARE(r.message, QStringLiteral("The address contains a control character"));
        // One connection shows the refusal happens before any redirected request is made.
        QCOMPARE(bad.connections, 1);
    }
}

void TestHttpClient::redirectLoopEnds() {
    // There is only one scripted answer, and the expected MaxRedirects + 1 connections show it is
    // served again on each one; 64 is the piece size.
    ScriptedHttpServer loop({{"HTTP/1.0 301 Moved\r\nLocation: /again\r\n\r\n"}}, 64);
    TNMHTTP http;
    http.TimeOut = 5000;
    const Raised r = raised([&] { http.Get(loop.address()); });
    QCOMPARE(r.message,
             QStringLiteral("Too many redirects (more than %1)").arg(TNMHTTP::MaxRedirects));
    // This counts the first request plus MaxRedirects followed redirects; the next redirect raises
    // instead.
    QCOMPARE(loop.connections, TNMHTTP::MaxRedirects + 1);
    QVERIFY(!http.Busy());
}

void TestHttpClient::timeOuts_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("abortKind");
    const QByteArray a = ok("0123456789");
    // In these rows the second field is how many bytes the server sends before going silent with
    // the connection still open. The message depends on whether the stall falls in the header
    // ("readln") or in the body ("capture").
    QTest::newRow("no status line") << Answer{a, 0} << "Socket readln aborted" << true;
    QTest::newRow("status line half sent") << Answer{a, 6} << "Socket readln aborted" << true;
    QTest::newRow("header line half sent")
        << Answer{a, a.indexOf("Content") + 4} << "Socket readln aborted" << true;
    QTest::newRow("body pauses") << Answer{a, a.size() - 3} << "Socket capture aborted" << true;
    // Here the server never reads the request and sends nothing, so the wait ends in the
    // status-line read.
    QTest::newRow("request never read")
        << Answer{a, -1, false, true} << "Socket readln aborted" << true;
}

void TestHttpClient::timeOuts() {
    QFETCH(Answer, answer);
    ScriptedHttpServer server({answer});
    TNMHTTP http;
    http.TimeOut = 300;
    const Raised r = raised([&] { http.Get(server.address()); });
    QTEST(r.message, "message");
    QTEST(r.abortError, "abortKind");
    QVERIFY(r.sockError);
}

void TestHttpClient::headerLineMustArriveWhole() {
    // Each byte comes quickly, but the status line as a whole takes longer than
    // the time-out: a server cannot hold the client by dribbling.
    ScriptedHttpServer server({{ok("x")}}, 1, 25);
    TNMHTTP http;
    http.TimeOut = 250;
    QElapsedTimer clock;
    clock.start();
    const Raised r = raised([&] { http.Get(server.address()); });
    QCOMPARE(r.message, QStringLiteral("Socket readln aborted"));
    QVERIFY(r.abortError);
    QVERIFY(clock.elapsed() < 1000);
}

void TestHttpClient::connectionTimedOut() {
    // A listening socket whose backlog is full drops further handshakes, so the
    // next connection is never made.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0);
    QVERIFY(::listen(fd, 0) == 0);
    QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    const quint16 port = ntohs(addr.sin_port);
    QList<QTcpSocket*> fillers;
    // With a backlog of 0, these three connections that are never accepted fill the queue, and the
    // client's handshake gets no reply.
    for (int i = 0; i < 3; ++i) {
        auto* s = new QTcpSocket(this);
        s->connectToHost(QHostAddress::LocalHost, port);
        fillers << s;
    }
    // The short wait lets the filler handshakes complete or be queued before the client connects.
    QTest::qWait(100);

    TNMHTTP http;
    http.TimeOut = 300;
    const Raised r = raised([&] { http.Get(QStringLiteral("127.0.0.1:%1/").arg(port)); });
    qDeleteAll(fillers);
    ::close(fd);
    // Where the system still completes the handshake, the failure shows up as a read time-out
    // instead, and the test is skipped.
    if (r.message == QLatin1String("Socket readln aborted"))
        QSKIP("this system completes handshakes beyond a full backlog");
    QCOMPARE(r.message, QStringLiteral("Connection Timed out"));
    QVERIFY(r.sockError);
}

void TestHttpClient::connectionFailed() {
    quint16 port;
    {
        // The server takes a free port and closes at the end of the block, leaving that port with
        // no listener, so connecting to it is refused.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        port = closed.serverPort();
    }
    TNMHTTP http;
    http.TimeOut = 2000;
    Raised r = raised([&] { http.Get(QStringLiteral("127.0.0.1:%1").arg(port)); });
    QCOMPARE(r.message, QStringLiteral("Connection Failed"));
    QVERIFY(r.sockError);

    // No host at all: nothing to look up.
    r = raised([&] { http.Get(QStringLiteral("http:///index.htm")); });
    QCOMPARE(r.message, QStringLiteral("Null Remote Address"));
    QVERIFY(r.sockError);
}

void TestHttpClient::resetMidBody_data() {
    QTest::addColumn<QByteArray>("extra");
    QTest::newRow("with a length") << QByteArray("Content-Length: 200\r\n");
    // Only an orderly end ends a body without a length.
    QTest::newRow("without a length") << QByteArray();
}

void TestHttpClient::resetMidBody() {
    QFETCH(QByteArray, extra);
    // The second field sends all but the last 100 bytes, and the third then resets the connection
    // instead of closing it.
    const QByteArray a = ok(QByteArray(200, 'x'), extra);
    ScriptedHttpServer server({{a, a.size() - 100, true}});
    TNMHTTP http;
    http.TimeOut = 5000;
    // The stale body makes the final check show that a failed Get clears Body.
    http.Body = "old";
    const Raised r = raised([&] { http.Get(server.address()); });
    // The system's error, as "<number>: <description>": never a short page taken as whole.
    QVERIFY2(r.sockError && !r.abortError, qPrintable(r.message));
    QVERIFY2(r.message.endsWith(QLatin1String(": Connection reset by peer")),
             qPrintable(r.message));
    QCOMPARE(http.Body, QByteArray());
}

void TestHttpClient::bodyCompleteAtItsLength_data() {
    QTest::addColumn<QByteArray>("length");
    QTest::addColumn<QString>("message");
    // The server sends five bytes and keeps the connection open.
    QTest::newRow("the length is all that came") << QByteArray("5") << QString();
    QTest::newRow("one byte more announced") << QByteArray("6") << "Socket capture aborted";
}

void TestHttpClient::bodyCompleteAtItsLength() {
    QFETCH(QByteArray, length);
    QFETCH(QString, message);
    const QByteArray a = ok("hello", "Content-Length: " + length + "\r\n");
    ScriptedHttpServer server({{a, a.size()}});
    TNMHTTP http;
    http.TimeOut = 1000;
    const Raised r = raised([&] { http.Get(server.address()); });
    QCOMPARE(r.message, message);
    QCOMPARE(http.Body, message.isEmpty() ? QByteArray("hello") : QByteArray());
}

void TestHttpClient::wholeRequestIsBounded_data() {
    // Each piece comes well within the time-out; the whole within its bound or
    // not.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("headerLimitMs");
    QTest::addColumn<int>("requestLimitMs");
    QTest::addColumn<QString>("message");
    // Each "X-Slow: line\r\n" is 14 bytes. The header is about 103 bytes, or 7 pieces of 16 at 100
    // ms each, about 0.7 s, which is past a 600 ms bound and well within 20000 ms.
    QByteArray slowHeader = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < 6; ++i)
        slowHeader += "X-Slow: line\r\n";
    slowHeader += "\r\nbody";
    QTest::newRow("header within its bound") << slowHeader << 20000 << 60000 << QString();
    QTest::newRow("header beyond its bound")
        << slowHeader << 600 << 60000
        << "The server did not send the whole header of its answer within 0.6 seconds";
    // This is 219 bytes, or 14 pieces, about 1.4 s in all, beyond the 700 ms whole-request bound.
    // The message gives the bound in seconds, 700 ms as "0.7 seconds".
    const QByteArray slowBody = "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(200, 'b');
    QTest::newRow("answer within its bound") << slowBody << 20000 << 60000 << QString();
    QTest::newRow("answer beyond its bound")
        << slowBody << 20000 << 700
        << "The server did not send its whole answer within 0.7 seconds";
}

void TestHttpClient::wholeRequestIsBounded() {
    QFETCH(QByteArray, answer);
    QFETCH(int, headerLimitMs);
    QFETCH(int, requestLimitMs);
    QFETCH(QString, message);
    // 16 bytes every 100 ms: a header line or a piece of body at a time.
    ScriptedHttpServer server({{answer}}, 16, 100);
    TNMHTTP http;
    http.TimeOut = 1000;
    http.HeaderLimitMs = headerLimitMs;
    http.RequestLimitMs = requestLimitMs;
    const Raised r = raised([&] { http.Get(server.address()); });
    QCOMPARE(r.message, message);
    if (message.isEmpty())
        QVERIFY(!http.Body.isEmpty() && answer.endsWith(http.Body));
    else
        QVERIFY(r.abortError);
}

void TestHttpClient::cancelEndsTheRequest_data() {
    QTest::addColumn<Answer>("answer");
    const QByteArray a = ok(QByteArray(2000, 'c'));
    // The server never reads the request, so the client is still waiting for the status line when
    // the cancel comes.
    QTest::newRow("before the status line") << Answer{a, -1, false, true};
    QTest::newRow("in the header") << Answer{a, 20};
    QTest::newRow("in the body") << Answer{a, a.size() - 100};
}

void TestHttpClient::cancelEndsTheRequest() {
    QFETCH(Answer, answer);
    ScriptedHttpServer server({answer, {ok("again")}});
    TNMHTTP http;
    http.TimeOut = 0; // nothing but the cancel can end these waits
    http.HeaderLimitMs = 0;
    http.RequestLimitMs = 0;
    // Cancel is called 300 ms later from within the running Get. With every time-out set to 0,
    // only the cancel can end the request.
    const auto cancel = runAfter(300, [&] { http.Cancel(); });
    const Raised r = raised([&] { http.Get(server.address()); });
    QCOMPARE(r.message, QStringLiteral("The request was cancelled"));
    QVERIFY(r.abortError);
    QVERIFY(!http.Busy());
    // The next request is not cancelled by the last one's Cancel.
    http.Get(server.address());
    QCOMPARE(http.Body, QByteArray("again"));
}

void TestHttpClient::closedBeforeHeaderEnds() {
    // The connection closes after a header line but before the blank line that ends the header.
    ScriptedHttpServer server({{"HTTP/1.0 200 OK\r\nX: y\r\n"}});
    TNMHTTP http;
    http.TimeOut = 5000;
    const Raised r = raised([&] { http.Get(server.address()); });
    QCOMPARE(r.message,
             QStringLiteral("The server closed the connection before its answer was complete"));
}

void TestHttpClient::limits() {
    // This single header line is about 70 KiB, past the 65536-byte limit. It is delivered in
    // 8192-byte pieces, so the limit must hold across reads.
    const QByteArray longLine = "X-Long: " + QByteArray(70 * 1024, 'a') + "\r\n";
    ScriptedHttpServer server({{ok("x", longLine)}}, 8192);
    TNMHTTP http;
    http.TimeOut = 5000;
    Raised r = raised([&] { http.Get(server.address()); });
    QCOMPARE(r.message, QStringLiteral("The server sent a header line longer than 65536 bytes"));

    // A fast flood of short header lines ends at the cap on their number, long
    // before the answer's size limit.
    QByteArray flood = "HTTP/1.0 200 OK\r\n";
    // There are 20000 lines of 6 bytes each, about 120000 bytes in all, so the line-count cap is
    // what stops them.
    for (int i = 0; i < 20000; ++i)
        flood += "X: y\r\n";
    ScriptedHttpServer flooding({{flood + "\r\nbody"}}, 65536);
    r = raised([&] { http.Get(flooding.address()); });
    QCOMPARE(r.message, QStringLiteral("The server sent more than %1 header lines")
                            .arg(HttpAnswerParser::MaxHeaderLines));

    ScriptedHttpServer big({{ok(QByteArray(5000, 'b'))}}, 1000);
    // The limit counts the whole answer, header included: a 5000-byte body fails at 4000 and fits
    // within 6000.
    http.AnswerLimit = 4000;
    r = raised([&] { http.Get(big.address()); });
    QCOMPARE(r.message, QStringLiteral("The server's answer is larger than 4000 bytes"));
    http.AnswerLimit = 6000;
    http.Get(big.address());
    QCOMPARE(http.Body, QByteArray(5000, 'b'));
}

// Resident memory of this process, in KiB.
static qint64 residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

void TestHttpClient::announcedLengthOnlyReserves() {
    // A length the server announces but never sends costs no memory and is
    // still a broken transfer; one above the answer's cap does not lift the cap.
    ScriptedHttpServer liar({{ok("abc", "Content-Length: 900000000\r\n")}}, 2);
    TNMHTTP http;
    http.TimeOut = 5000;
    const qint64 before = residentKiB();
    Raised r = raised([&] { http.Get(liar.address()); });
    QCOMPARE(r.message,
             QStringLiteral("The connection ended after 3 of 900000000 bytes of the page"));
    QVERIFY2(residentKiB() - before < 64 * 1024,
             qPrintable(QStringLiteral("%1 KiB more").arg(residentKiB() - before)));

    // The announced length is far above AnswerLimit, yet the error is still the cap's own message.
    ScriptedHttpServer big({{ok(QByteArray(5000, 'b'), "Content-Length: 900000000\r\n")}}, 700);
    http.AnswerLimit = 4000;
    r = raised([&] { http.Get(big.address()); });
    QCOMPARE(r.message, QStringLiteral("The server's answer is larger than 4000 bytes"));

    const QByteArray body(300000, 'k');
    // An announced length that matches the body exactly completes normally once the cap is raised
    // to 1 GiB.
    ScriptedHttpServer exact({{ok(body, "Content-Length: 300000\r\n")}}, 4096);
    http.AnswerLimit = 1 << 30;
    http.Get(exact.address());
    QCOMPARE(http.Body, body);
}

void TestHttpClient::longDownloadKeepsGoing() {
    // Each pause is short, the whole transfer is longer than the time-out.
    const QByteArray body(20000, 'z');
    // The 20000 bytes arrive as 500 pieces of 40. Each gap stays under the 200 ms time-out, so the
    // download is never cut off even though it takes longer than that in total.
    ScriptedHttpServer server({{ok(body)}}, 40);
    TNMHTTP http;
    http.TimeOut = 200;
    http.Get(server.address());
    QCOMPARE(http.Body, body);
}

void TestHttpClient::secondRequestRefused() {
    const QByteArray a = ok(QByteArray(3000, 'p'));
    ScriptedHttpServer server({{a}}, 10);
    TNMHTTP http;
    http.TimeOut = 5000;
    Raised second;
    // The timer fires 20 ms into the first Get, while that request is still reading 3000 bytes in
    // 10-byte pieces. The second Get must be refused without opening a connection, and the first
    // must still finish.
    QTimer::singleShot(20, &http,
                       [&] { second = raised([&] { http.Get(server.address("/2")); }); });
    http.Get(server.address("/1"));
    QCOMPARE(second.message,
             QStringLiteral("A request is already running; wait until it has ended"));
    QCOMPARE(server.connections, 1);
    QCOMPARE(http.Body, QByteArray(3000, 'p'));
    QVERIFY(!http.Busy());
}

TAVIRO_TEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
