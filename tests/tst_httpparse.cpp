// The address split, the request bytes and the answer parser, as pure functions.
#include "Exceptions.h"
#include "HttpAddress.h"
#include "HttpAnswer.h"
#include "TestMain.h"

using namespace taviro;

namespace {

// Snapshot of every parser accessor after all pieces are fed, so that one expected value can be
// compared against the same answer fed whole, byte by byte and split in two; hasLocation is kept
// apart from location so both accessors are checked.
struct Parsed {
    HttpAnswerParser::Phase phase;
    int status;
    QByteArray header, cookie, location, body;
    bool hasLocation;
    qint64 contentLength;
    int lines;
};

// A fresh parser per call with the given limits, fed the pieces in order and read once at the end;
// the brace list follows the field order of Parsed, and as four fields are QByteArray, reordering
// either side would swap values without a compile error.
Parsed parse(const QList<QByteArray>& pieces, qsizetype maxLine, qint64 maxAnswer) {
    HttpAnswerParser p(maxLine, maxAnswer);
    for (const QByteArray& piece : pieces)
        p.feed(piece);
    return {p.phase(), p.status(),      p.header(),        p.cookie(),        p.location(),
            p.body(),  p.hasLocation(), p.contentLength(), p.linesCompleted()};
}

// Compares field by field so a failure names the feeding mode, e.g. "fed split at 5"; a failing
// QVERIFY2 returns from this helper only, not from its caller.
void compareParsed(const Parsed& got, const Parsed& want, const char* how) {
    const QByteArray where = QByteArray("fed ") + how;
    QVERIFY2(got.phase == want.phase, where);
    QVERIFY2(got.status == want.status, where);
    QVERIFY2(got.header == want.header, where);
    QVERIFY2(got.cookie == want.cookie, where);
    QVERIFY2(got.location == want.location, where);
    QVERIFY2(got.hasLocation == want.hasLocation, where);
    QVERIFY2(got.body == want.body, where);
    QVERIFY2(got.contentLength == want.contentLength, where);
    QVERIFY2(got.lines == want.lines, where);
}

} // namespace

// Data-driven cases: QtTest runs each X_data first and then X once per row, QFETCH and QTEST
// reading that row's columns by name.
class TestHttpParse : public QObject {
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void splitRefused_data();
    void splitRefused();
    void scheme_data();
    void scheme();
    void requestBytes_data();
    void requestBytes();
    void answer_data();
    void answer();
    void statusWord_data();
    void statusWord();
    // No data function: two fixed parsers whose limits are hit within a few bytes.
    void answerLimit();
    void headerBlockLimits_data();
    void headerBlockLimits();
    void redirectTarget_data();
    void redirectTarget();
    // Control characters are refused both in addresses a Location brings and in the request bytes
    // themselves.
    void requestLinesHoldNoControlCharacter();
};

// Each row gives what is typed and the host, port and path SplitHttpAddress must return; port 80
// and path "/" are the defaults.
void TestHttpParse::split_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");

    QTest::newRow("host only") << "example.org"
                               << "example.org" << 80 << "/";
    QTest::newRow("host and path") << "example.org/a/b.htm"
                                   << "example.org" << 80 << "/a/b.htm";
    QTest::newRow("scheme") << "http://example.org/x"
                            << "example.org" << 80 << "/x";
    QTest::newRow("scheme any case") << "HtTp://example.org"
                                     << "example.org" << 80 << "/";
    QTest::newRow("port") << "example.org:8080/i.php"
                          << "example.org" << 8080 << "/i.php";
    QTest::newRow("port with scheme") << "http://10.0.0.1:81"
                                      << "10.0.0.1" << 81 << "/";
    // "$" marks a hexadecimal port here: $50 is 0x50, so 80.
    QTest::newRow("hex port, the program's integer syntax") << "h:$50/"
                                                            << "h" << 80 << "/";
    // Nothing is trimmed: the leading blank stays in the host and the trailing one in the path.
    QTest::newRow("blanks kept as typed") << " h/a b.htm "
                                          << " h" << 80 << "/a b.htm ";
    QTest::newRow("query kept") << "h/p?a=1&b=//x"
                                << "h" << 80 << "/p?a=1&b=//x";
    // A leading "/" means no host at all, so the host comes back empty rather than refused.
    QTest::newRow("no host before the path") << "/index.htm"
                                             << "" << 80 << "/index.htm";
    // A query straight after the port or host gets a "/" put before it, so the path always starts
    // with "/".
    QTest::newRow("query right after the port") << "h:8080?x=1"
                                                << "h" << 8080 << "/?x=1";
    QTest::newRow("query right after the host") << "h?x=1"
                                                << "h" << 80 << "/?x=1";
    // The fragment is dropped, so it never reaches the request.
    QTest::newRow("fragment left out") << "h/p.htm#part"
                                       << "h" << 80 << "/p.htm";
    QTest::newRow("protocol-relative") << "//h:81/p"
                                       << "h" << 81 << "/p";
    // A non-ASCII host name comes back in its ASCII-compatible "xn--" form.
    QTest::newRow("internationalised host name") << "b\u00fccher.example/"
                                                 << "xn--bcher-kva.example" << 80 << "/";
    // The top of the accepted range; 65536 is refused in splitRefused_data.
    QTest::newRow("largest port") << "h:65535"
                                  << "h" << 65535 << "/";
    // The path stays in Unicode here; percent escaping of bytes above 0x7F happens only in
    // HttpRequestBytes.
    QTest::newRow("single-byte letters") << "h/caf\u00e9"
                                         << "h" << 80 << "/caf\u00e9";
    // 0x7E is accepted while 0x7F (DEL) is refused as a control character.
    QTest::newRow("tilde, the character below DEL") << "h/~user/"
                                                    << "h" << 80 << "/~user/";
}

void TestHttpParse::split() {
    QFETCH(QString, address);
    const HttpAddress a = SplitHttpAddress(address);
    QTEST(a.host, "host");
    QTEST(a.port, "port");
    QTEST(a.path, "path");
}

// Which addresses go over TLS, and on which port: typed, and as a Location
// from a page fetched over http or over https (port 8443).
void TestHttpParse::scheme_data() {
    QTest::addColumn<QString>("from"); // "", "http" or "https"
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<int>("port");

    QTest::newRow("https") << ""
                           << "https://example.org/x" << true << 443;
    QTest::newRow("HTTPS capitals") << ""
                                    << "HTTPS://example.org" << true << 443;
    QTest::newRow("https with a port") << ""
                                       << "https://h:8080/" << true << 8080;
    QTest::newRow("http") << ""
                          << "http://h/" << false << 80;
    QTest::newRow("no scheme") << ""
                               << "h/x" << false << 80;
    QTest::newRow("from http to https") << "http"
                                        << "https://h/y" << true << 443;
    QTest::newRow("from https to http") << "https"
                                        << "http://h/y" << false << 80;
    // A relative Location from an https page keeps TLS and the page's own port 8443.
    QTest::newRow("from https, path") << "https"
                                      << "b.htm" << true << 8443;
    // A protocol-relative Location inherits only the scheme, so it takes that scheme's default
    // port, 443, not the page's 8443.
    QTest::newRow("from https, no scheme") << "https"
                                           << "//other/y" << true << 443;
    QTest::newRow("from http, no scheme") << "http"
                                          << "//other/y" << false << 80;
}

// With no "from" the address is typed and goes through SplitHttpAddress; otherwise it is resolved
// as a Location against a page on host h.
void TestHttpParse::scheme() {
    QFETCH(QString, from);
    QFETCH(QString, address);
    HttpAddress a;
    if (from.isEmpty()) {
        a = SplitHttpAddress(address);
    } else {
        // The page's port depends on "from" so the rows can tell an inherited port from a default
        // one.
        HttpAddress page{QStringLiteral("h"), from == "https" ? 8443 : 80,
                         QStringLiteral("/dir/a.htm")};
        // secure is set after construction because the brace list fills only host, port and path.
        page.secure = from == "https";
        a = ResolveLocation(page, address);
    }
    QTEST(a.secure, "secure");
    QTEST(a.port, "port");
}

// Each row must throw an Exception whose message matches exactly.
void TestHttpParse::splitRefused_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << ""
                           << "Empty URL";
    // The scheme is matched in any case, and the port range is still checked after an https
    // scheme.
    QTest::newRow("https, port out of range") << "hTTpS://x:99999"
                                              << "'99999' is not a valid port number";
    QTest::newRow("https without its slashes") << "https:x/y"
                                               << "The address lacks the \"//\" after \"https:\"";
    // Everything from the first colon to the path is taken as the port text, so "80a", "", "80 "
    // and "80:81" all fail as integers before any range check.
    QTest::newRow("port not a number") << "h:80a/x"
                                       << "'80a' is not a valid integer value";
    QTest::newRow("port empty") << "h:/x"
                                << "'' is not a valid integer value";
    QTest::newRow("port with trailing blank") << "h:80 "
                                              << "'80 ' is not a valid integer value";
    QTest::newRow("two colons") << "h:80:81"
                                << "'80:81' is not a valid integer value";
    // Valid ports are 1 to 65535; 0, 65536 and -1 parse as integers and then fail the range check.
    QTest::newRow("port zero") << "h:0"
                               << "'0' is not a valid port number";
    QTest::newRow("port too large") << "h:65536"
                                    << "'65536' is not a valid port number";
    QTest::newRow("negative port") << "h:-1"
                                   << "'-1' is not a valid port number";
    // Without this refusal a typed CR LF would end the request line and add a header line of its
    // own.
    QTest::newRow("CR LF would write a header") << "h/x HTTP/1.0\r\nX-A: b"
                                                << "The address contains a control character";
    QTest::newRow("tab") << "h/\tx"
                         << "The address contains a control character";
    // The literal is split after \x7f because a C++ hex escape takes every following hex digit,
    // and "b" is one.
    QTest::newRow("DEL") << "h/a\x7f"
                            "b"
                         << "The address contains a control character";
    QTest::newRow("IPv6 literal") << "[::1]:8080/x"
                                  << "An IPv6 address cannot be fetched: use a host name or an "
                                     "IPv4 address";
    QTest::newRow("IPv6 literal after the scheme")
        << "http://[2001:db8::1]/"
        << "An IPv6 address cannot be fetched: use a host name or an IPv4 address";
    QTest::newRow("user and password") << "user:pass@h:8080/x"
                                       << "An address with a user name or password (before "
                                          "\"@\") cannot be fetched";
    QTest::newRow("user alone after the scheme")
        << "http://user@h/x"
        << "An address with a user name or password (before \"@\") cannot be fetched";
    QTest::newRow("ftp") << "ftp://h/x"
                         << "Only http:// and https:// addresses can be fetched, not ftp://";
    QTest::newRow("FILE") << "FILE:///etc/passwd"
                          << "Only http:// and https:// addresses can be fetched, not file://";
    QTest::newRow("mailto") << "mailto:me@example.org"
                            << "Only http:// and https:// addresses can be fetched, not mailto:";
    QTest::newRow("one slash after the scheme") << "http:/h/x"
                                                << "The address lacks the \"//\" after \"http:\"";
}

// QFAIL inside try ends the case only when nothing was thrown; a thrown Exception is compared by
// its message.
void TestHttpParse::splitRefused() {
    QFETCH(QString, address);
    QFETCH(QString, message);
    try {
        SplitHttpAddress(address);
        QFAIL("no exception");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), message);
    }
}

// Rows give an address, the cookie to send back and the exact HTTP/1.0 request bytes expected.
void TestHttpParse::requestBytes_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("host only") << "example.org" << QByteArray()
                               << QByteArray("GET / HTTP/1.0\r\nHost: example.org\r\n\r\n");
    // The Host header carries the host alone, even when the address names another port.
    QTest::newRow("port left out of Host")
        << "example.org:8080/a.htm" << QByteArray()
        << QByteArray("GET /a.htm HTTP/1.0\r\nHost: example.org\r\n\r\n");
    // Blanks in the path are sent raw, unescaped.
    QTest::newRow("blanks as typed") << "h/my page.htm" << QByteArray()
                                     << QByteArray("GET /my page.htm HTTP/1.0\r\nHost: h\r\n\r\n");
    // As browsers send them: the path's UTF-8 bytes, each above 0x7F escaped.
    QTest::newRow("non-ASCII path in UTF-8")
        << "h/caf\u00e9\u20ac\u4e2d" << QByteArray()
        << QByteArray("GET /caf%C3%A9%E2%82%AC%E4%B8%AD HTTP/1.0\r\nHost: h\r\n\r\n");
    QTest::newRow("Cyrillic page name")
        << "h/\u0441\u0442\u0440\u0430\u043d\u0438\u0446\u0430.htm" << QByteArray()
        << QByteArray("GET /%D1%81%D1%82%D1%80%D0%B0%D0%BD%D0%B8%D1%86%D0%B0.htm "
                      "HTTP/1.0\r\nHost: h\r\n\r\n");
    // "%" is not escaped again, so escapes already typed are sent unchanged.
    QTest::newRow("escapes typed stay as typed")
        << "h/a%20b%C3%A9" << QByteArray()
        << QByteArray("GET /a%20b%C3%A9 HTTP/1.0\r\nHost: h\r\n\r\n");
    // A Cookie header appears only when the cookie is non-empty; the rows with QByteArray() have
    // none.
    QTest::newRow("cookie sent back")
        << "h/n" << QByteArray("id=7; path=/")
        << QByteArray("GET /n HTTP/1.0\r\nHost: h\r\nCookie: id=7; path=/\r\n\r\n");
    // Cookie bytes are copied unchanged, not escaped as path bytes are.
    QTest::newRow("cookie bytes as they came")
        << "h/n" << QByteArray("g=Gr\xc3\xbc\xc3\x9f\x65")
        << QByteArray("GET /n HTTP/1.0\r\nHost: h\r\nCookie: g=Gr\xc3\xbc\xc3\x9f\x65\r\n\r\n");
}

// The address goes through SplitHttpAddress first, so an address it refuses would throw before any
// bytes are built.
void TestHttpParse::requestBytes() {
    QFETCH(QString, address);
    QFETCH(QByteArray, cookie);
    QTEST(HttpRequestBytes(SplitHttpAddress(address), cookie), "bytes");
}

// Each row is one server answer, the two limits to apply and everything the parser should report
// after it; the phase is carried as an int and cast back in answer().
void TestHttpParse::answer_data() {
    using P = HttpAnswerParser::Phase;
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qsizetype>("maxLine");
    QTest::addColumn<qint64>("maxAnswer");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("contentLength");
    QTest::addColumn<int>("lines");

    // The default limits, used where a row is not about limits.
    const qsizetype L = HttpAnswerParser::MaxLineLength;
    const qint64 A = HttpAnswerParser::MaxAnswerSize;
    // The header keeps each line with CR LF but not the blank line ending it; lines counts status
    // line, Content-Type and blank line, 3; with no Content-Length contentLength is -1.
    QTest::newRow("ok with body")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>\r\nhi</p>") << L << A
        << int(P::Body) << 200 << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n")
        << QByteArray() << QByteArray() << QByteArray("<p>\r\nhi</p>") << qint64(-1) << 3;
    // The NUL is appended with + because a C string literal would end there; Content-Length 6 is
    // reported as sent although the body holds 5 bytes, and header lines ending in a bare LF are
    // kept with CR LF.
    QTest::newRow("LF only, body keeps its LF and NUL")
        << (QByteArray("HTTP/1.1 404 Not Found\nContent-Length: 6\n\na\nb") + '\0' + 'c') << L << A
        << int(P::Body) << 404 << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 6\r\n")
        << QByteArray() << QByteArray() << QByteArray("a\nb\0c", 5) << qint64(6) << 3;
    // The header name is matched in any case, with or without a blank after the colon, and only
    // the last of the three values is kept; 6 lines is the status line, four header lines and the
    // blank line.
    QTest::newRow("last cookie wins, any case")
        << QByteArray("HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nSET-COOKIE: b=2; path=/\r\n"
                      "set-cookie:c=3\r\nX: y\r\n\r\n")
        << L << A << int(P::Body) << 200
        << QByteArray("HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nSET-COOKIE: b=2; path=/\r\n"
                      "set-cookie:c=3\r\nX: y\r\n")
        << QByteArray("c=3") << QByteArray() << QByteArray() << qint64(-1) << 6;
    // A lower-case "location" is recognised, and its value is kept as sent.
    QTest::newRow("redirect") << QByteArray(
                                     "HTTP/1.0 301 Moved\r\nlocation: http://h:81/new\r\n\r\n")
                              << L << A << int(P::Body) << 301
                              << QByteArray("HTTP/1.0 301 Moved\r\nlocation: http://h:81/new\r\n")
                              << QByteArray() << QByteArray("http://h:81/new") << QByteArray()
                              << qint64(-1) << 3;
    // "2OO" has letters, so status is 0, yet parsing goes on into the body.
    QTest::newRow("status not a number")
        << QByteArray("HTTP/1.0 2OO OK\r\n\r\nx") << L << A << int(P::Body) << 0
        << QByteArray("HTTP/1.0 2OO OK\r\n") << QByteArray() << QByteArray() << QByteArray("x")
        << qint64(-1) << 2;
    // The unfinished "Z" is not counted or kept, and the phase stays Header.
    QTest::newRow("header not ended")
        << QByteArray("HTTP/1.0 200 OK\r\nX: y\r\nZ") << L << A << int(P::Header) << 200
        << QByteArray("HTTP/1.0 200 OK\r\nX: y\r\n") << QByteArray() << QByteArray() << QByteArray()
        << qint64(-1) << 2;
    // With no input the parser waits for the status line and has completed no lines.
    QTest::newRow("nothing yet") << QByteArray() << L << A << int(P::StatusLine) << 0
                                 << QByteArray() << QByteArray() << QByteArray() << QByteArray()
                                 << qint64(-1) << 0;

    // Boundary pairs for the line limit (16 bytes here), CR LF not counted.
    const QByteArray sixteen(16, 'x');
    // 16 bytes of content, CR LF aside, is accepted.
    QTest::newRow("line at the limit")
        << QByteArray("HTTP/1.0 200 OK\r\n" + sixteen + "\r\n\r\nb") << qsizetype(16) << A
        << int(P::Body) << 200 << QByteArray("HTTP/1.0 200 OK\r\n" + sixteen + "\r\n")
        << QByteArray() << QByteArray() << QByteArray("b") << qint64(-1) << 3;
    // 17 bytes fail; the header keeps only the lines completed before, and status 200 from the
    // status line remains.
    QTest::newRow("line one byte over the limit")
        << QByteArray("HTTP/1.0 200 OK\r\n" + sixteen + "x\r\n\r\nb") << qsizetype(16) << A
        << int(P::Failed) << 200 << QByteArray("HTTP/1.0 200 OK\r\n") << QByteArray()
        << QByteArray() << QByteArray() << qint64(-1) << 1;
    // With no LF the parser fails once more than 16 bytes are pending; as every split must give
    // the same result, the failure cannot depend on the line ending arriving.
    QTest::newRow("endless line without LF")
        << QByteArray("HTTP/1.0 200 OK\r\n" + QByteArray(100, 'x')) << qsizetype(16) << A
        << int(P::Failed) << 200 << QByteArray("HTTP/1.0 200 OK\r\n") << QByteArray()
        << QByteArray() << QByteArray() << qint64(-1) << 1;
    // Once in the body the line limit no longer applies: 100 bytes with a 16-byte limit.
    QTest::newRow("body lines are not limited")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n" + QByteArray(100, 'x')) << qsizetype(16) << A
        << int(P::Body) << 200 << QByteArray("HTTP/1.0 200 OK\r\n") << QByteArray() << QByteArray()
        << QByteArray(100, 'x') << qint64(-1) << 2;
    // And for the whole answer (30 bytes here).
    QTest::newRow("answer at the limit")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n0123456789A") << L << qint64(30) << int(P::Body)
        << 200 << QByteArray("HTTP/1.0 200 OK\r\n") << QByteArray() << QByteArray()
        << QByteArray("0123456789A") << qint64(-1) << 2;
    // What is kept counts: a header line ending in a bare LF is kept with CR LF,
    // one byte more than came.
    QTest::newRow("kept header at the limit")
        << QByteArray("HTTP/1.0 200 OK\nX: 12345678\n") << L << qint64(30) << int(P::Header) << 200
        << QByteArray("HTTP/1.0 200 OK\r\nX: 12345678\r\n") << QByteArray() << QByteArray()
        << QByteArray() << qint64(-1) << 2;
    // Kept size: 17 for the status line plus 14 for "X: 123456789\r\n" is 31, over 30, so the line
    // is not kept; the row before has 17 + 13 = 30.
    QTest::newRow("kept header one byte over the limit")
        << QByteArray("HTTP/1.0 200 OK\nX: 123456789\n") << L << qint64(30) << int(P::Failed) << 200
        << QByteArray("HTTP/1.0 200 OK\r\n") << QByteArray() << QByteArray() << QByteArray()
        << qint64(-1) << 1;
    // The blank line's CR LF counts: 17 + 2 + 12 = 31 exceeds 30, and no body byte is kept, while
    // 17 + 2 + 11 = 30 above passes.
    QTest::newRow("answer one byte over the limit")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n0123456789AB") << L << qint64(30) << int(P::Failed)
        << 200 << QByteArray("HTTP/1.0 200 OK\r\n") << QByteArray() << QByteArray() << QByteArray()
        << qint64(-1) << 2;
}

// The same expectations must hold whether the answer comes in one piece, one byte per feed, or cut
// in two at every position.
void TestHttpParse::answer() {
    QFETCH(QByteArray, answer);
    QFETCH(qsizetype, maxLine);
    QFETCH(qint64, maxAnswer);
    QFETCH(int, phase);
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, cookie);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, body);
    QFETCH(qint64, contentLength);
    QFETCH(int, lines);
    // hasLocation is taken as location being non-empty, so no row can expect an empty Location
    // header that is present.
    const Parsed want{HttpAnswerParser::Phase(phase),
                      status,
                      header,
                      cookie,
                      location,
                      body,
                      !location.isEmpty(),
                      contentLength,
                      lines};

    compareParsed(parse({answer}, maxLine, maxAnswer), want, "whole");

    QList<QByteArray> bytes;
    for (char c : answer)
        bytes << QByteArray(1, c);
    compareParsed(parse(bytes, maxLine, maxAnswer), want, "byte by byte");

    // Cuts run from 0 to the size inclusive, so one side is empty at each end; a 3-byte answer is
    // cut at 0, 1, 2 and 3.
    for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
        const QByteArray where = "split at " + QByteArray::number(cut);
        compareParsed(parse({answer.first(cut), answer.sliced(cut)}, maxLine, maxAnswer), want,
                      where.constData());
        // A failed check only left compareParsed, so the loop stops here; otherwise every later
        // cut would report the same failure again.
        if (QTest::currentTestFailed())
            return;
    }
}

// statusOf reads the word after the first run of blanks and gives 0 when it is missing, signed,
// too large or not digits.
void TestHttpParse::statusWord_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("status");
    QTest::newRow("plain") << QByteArray("HTTP/1.0 302 Found") << 302;
    QTest::newRow("no reason") << QByteArray("HTTP/1.1 204") << 204;
    QTest::newRow("several blanks") << QByteArray("HTTP/1.0   500  Oops") << 500;
    QTest::newRow("one word") << QByteArray("HTTP/1.0") << 0;
    QTest::newRow("signed") << QByteArray("HTTP/1.0 +200 OK") << 0;
    QTest::newRow("huge") << QByteArray("HTTP/1.0 99999999999999999999 OK") << 0;
    QTest::newRow("HTTP/0.9 style text") << QByteArray("<html>") << 0;
}

// statusOf is static, so a status line is checked without feeding a parser.
void TestHttpParse::statusWord() {
    QFETCH(QByteArray, line);
    QTEST(HttpAnswerParser::statusOf(line), "status");
}

void TestHttpParse::answerLimit() {
    // A failed parser takes nothing more and says why.
    HttpAnswerParser p(8, 1000);
    // The 15-byte status line is over the 8-byte line limit, so the parser fails on this first
    // feed.
    p.feed("HTTP/1.0 200 OK\r\n");
    QCOMPARE(p.phase(), HttpAnswerParser::Phase::Failed);
    QCOMPARE(p.errorText(), QStringLiteral("The server sent a header line longer than 8 bytes"));
    // Later bytes are ignored after the failure, so no body appears.
    p.feed("\r\n\r\nbody");
    QCOMPARE(p.body(), QByteArray());

    // After the header 17 + 2 = 19 bytes are counted; "abc" would make 22, over 20, and none of it
    // is kept, not even the one byte that would fit.
    HttpAnswerParser q(100, 20);
    q.feed("HTTP/1.0 200 OK\r\n\r\n");
    q.feed("abc");
    QCOMPARE(q.errorText(), QStringLiteral("The server's answer is larger than 20 bytes"));
    QCOMPARE(q.body(), QByteArray());
}

// Rows drive the constructor form with four limits, header size and line count being the last two.
void TestHttpParse::headerBlockLimits_data() {
    // Boundary pairs for the header as a whole: its kept size (status line
    // included, CR LF after each line) and its number of lines.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qsizetype>("maxHeader");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("message");

    const QByteArray three = "HTTP/1.0 200 OK\r\nA: 1\r\nB: 2\r\n\r\nbody"; // 17 + 6 + 6 kept
    // 29 is exactly the kept size, so it passes; 28 below fails and names the limit in its
    // message.
    QTest::newRow("size at the limit") << three << qsizetype(29) << 100 << false << QString();
    QTest::newRow("size one byte over")
        << three << qsizetype(28) << 100 << true
        << QStringLiteral("The server's header is larger than 28 bytes");
    // Three is enough for this header; with two the parser fails and names the limit.
    QTest::newRow("lines at the limit") << three << qsizetype(1000) << 3 << false << QString();
    QTest::newRow("one line too many")
        << three << qsizetype(1000) << 2 << true
        << QStringLiteral("The server sent more than 2 header lines");
    // Lines ending in a bare LF, each kept as "X: y\r\n"; under the default limits the count of
    // lines is reached before the size, so the line-count message is the one expected.
    QByteArray flood = "HTTP/1.0 200 OK\n";
    for (int i = 0; i < 5000; ++i)
        flood += "X: y\n";
    QTest::newRow("a flood of short lines")
        << flood << HttpAnswerParser::MaxHeaderSize << HttpAnswerParser::MaxHeaderLines << true
        << QStringLiteral("The server sent more than %1 header lines")
               .arg(HttpAnswerParser::MaxHeaderLines);
}

// Parsers fed the whole answer at once with the row's header limits and default line and answer
// limits.
void TestHttpParse::headerBlockLimits() {
    QFETCH(QByteArray, answer);
    QFETCH(qsizetype, maxHeader);
    QFETCH(int, maxLines);
    QFETCH(bool, fails);
    QFETCH(QString, message);
    HttpAnswerParser p(HttpAnswerParser::MaxLineLength, HttpAnswerParser::MaxAnswerSize, maxHeader,
                       maxLines);
    p.feed(answer);
    QCOMPARE(p.phase() == HttpAnswerParser::Phase::Failed, fails);
    QCOMPARE(p.errorText(), message);
    // Even on failure the kept header never grows past the size limit.
    QVERIFY(p.header().size() <= maxHeader);
    // The body is checked only when the header passed, as a failed parser keeps none.
    if (!fails)
        QCOMPARE(p.body(), QByteArray("body"));
}

void TestHttpParse::redirectTarget_data() {
    // Where a Location sends the next request, from a request for
    // http://h:81/dir/a.htm?q=0 (RFC 3986, section 5).
    QTest::addColumn<QString>("location");
    // Each row is a Location and the host, port and path of the next request from the page given
    // in redirectTarget.
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");

    // A name replaces the page's last path segment, and the page's query is dropped.
    QTest::newRow("a name beside the page") << "b.htm"
                                            << "h" << 81 << "/dir/b.htm";
    QTest::newRow("one folder up") << "../up.htm"
                                   << "h" << 81 << "/up.htm";
    // ".." beyond the root stops at the root.
    QTest::newRow("more folders up than there are") << "../../../top.htm"
                                                    << "h" << 81 << "/top.htm";
    QTest::newRow("dot segments") << "./sub/../c.htm"
                                  << "h" << 81 << "/dir/c.htm";
    QTest::newRow("a folder") << "sub/"
                              << "h" << 81 << "/dir/sub/";
    QTest::newRow("from the root") << "/root.htm"
                                   << "h" << 81 << "/root.htm";
    QTest::newRow("from the root, with dots") << "/a/../b.htm"
                                              << "h" << 81 << "/b.htm";
    // A query alone keeps the page's path and replaces its query.
    QTest::newRow("a query alone") << "?q=1"
                                   << "h" << 81 << "/dir/a.htm?q=1";
    // ".." inside the query is left as it is.
    QTest::newRow("a query after a name") << "b.htm?x=../y"
                                          << "h" << 81 << "/dir/b.htm?x=../y";
    // A fragment alone, like an empty Location, gives back the page's address, query included.
    QTest::newRow("a fragment alone") << "#part"
                                      << "h" << 81 << "/dir/a.htm?q=0";
    QTest::newRow("empty") << ""
                           << "h" << 81 << "/dir/a.htm?q=0";
    QTest::newRow("another server") << "//other:82/x"
                                    << "other" << 82 << "/x";
    // A full address does not inherit port 81; its own scheme's default 80 applies.
    QTest::newRow("a full address") << "http://other/x/y.htm"
                                    << "other" << 80 << "/x/y.htm";
    // The scheme is matched in any case, and a missing path becomes "/".
    QTest::newRow("a full address in capitals") << "HTTP://other:8080"
                                                << "other" << 8080 << "/";
}

void TestHttpParse::redirectTarget() {
    QFETCH(QString, location);
    // The page's path includes its query so rows can show when the query is kept or replaced.
    const HttpAddress from{QStringLiteral("h"), 81, QStringLiteral("/dir/a.htm?q=0")};
    const HttpAddress to = ResolveLocation(from, location);
    QTEST(to.host, "host");
    QTEST(to.port, "port");
    QTEST(to.path, "path");
}

void TestHttpParse::requestLinesHoldNoControlCharacter() {
    const HttpAddress from{QStringLiteral("h"), 80, QStringLiteral("/dir/a.htm")};
    // A Location is checked as a typed address is, a path alone included.
    for (const QString& location :
         {QStringLiteral("b\x01.htm"), QStringLiteral("/x\r\nX-Injected: yes"),
          QStringLiteral("http://h/\tx")}) {
        // A relative name, an absolute path and a full address each bring a control character, and
        // each must be refused with the message a typed address gets.
        try {
            ResolveLocation(from, location);
            QFAIL(qPrintable(location));
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("The address contains a control character"));
        }
    }
    // And whatever reaches the request, from wherever it came.
    for (const QByteArray& cookie : {QByteArray("a=1\rX-Injected: yes"), QByteArray("a=\x1f")}) {
        // A cookie with CR or 0x1F is refused by HttpRequestBytes itself, with a message of its
        // own.
        try {
            HttpRequestBytes(from, cookie);
            QFAIL(cookie.constData());
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("The request would hold a control character"));
        }
    }
}

TAVIRO_TEST_MAIN(TestHttpParse)
#include "tst_httpparse.moc"
