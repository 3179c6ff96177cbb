// Get File against real HTTP servers started here on 127.0.0.1: Python's
// http.server (HTTP/1.0, no Content-Length) and nginx (an HTTP/1.1 status line
// and a Content-Length for our HTTP/1.0 request).
#include "Application.h"
#include "Gf.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "NginxConfig.h"
#include "NMHTTP.h"
#include "Ports.h"
#include "RichEdit.h"
#include "ScriptedPrompts.h"
#include "TestDirs.h"
#include "TestMain.h"

#include <QAction>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

using namespace taviro;
using namespace taviro::test;

namespace {

const QString Python = QStringLiteral("/usr/bin/python3");

const char* const PythonServer = R"PY(
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

LARGE = b"".join(b"line %07d of a large page\r\n" % i for i in range(200000))

class Handler(BaseHTTPRequestHandler):
    # HTTP/1.0: no Content-Length, the end of the connection ends the body.
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/old":
            self.send_response(301)
            self.send_header("Set-Cookie", "moved=yes")
            self.send_header("Location", "/page.htm")
            self.end_headers()
            return
        if self.path == "/page.htm":
            body = b"<html>\n<p>cookie " + self.headers.get("Cookie", "none").encode() + b"</p>\n</html>\n"
        elif self.path == "/cookies":
            body = b"two cookies\r\n"
        elif self.path == "/large":
            body = LARGE
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        if self.path == "/cookies":
            self.send_header("Set-Cookie", "first=1")
            self.send_header("Set-Cookie", "second=2; Path=/")
        self.end_headers()
        self.wfile.write(body)

server = HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

struct Fetched {
    QString editor;
    QByteArray file;
    QStringList boxes;
    bool modified = true;
};

// Types `address` into the Get File dialog and presses "Get file", as a user would.
Fetched fetch(const QString& address) {
    ScriptedPrompts prompts;
    TMainForm form;
    const auto answer = whenModal<Tget>([&](Tget* get) {
        get->Edit1->setText(address);
        get->getFile->click();
        if (get->isVisible())
            get->Cancle->click();
    });
    form.findChild<QAction*>(QStringLiteral("GetFile1"))->trigger();
    Fetched f;
    f.editor = form.RichEdit1->documentText();
    f.file = readBytes(QStringLiteral("getfile.fil"));
    for (const MessageRequest& b : prompts.boxes)
        f.boxes << b.text;
    f.modified = form.RichEdit1->Modified();
    return f;
}

} // namespace

class TestHttpServers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Application().Title = QStringLiteral("Taviro"); }
    void pythonHttpServer();
    void nginx();
};

void TestHttpServers::pythonHttpServer() {
    if (!QFile::exists(Python))
        QSKIP("/usr/bin/python3 is not installed");
    WorkDir dir;
    writeBytes(dir.file(QStringLiteral("server.py")), PythonServer);
    QProcess server;
    server.start(Python, {dir.file(QStringLiteral("server.py"))});
    QVERIFY(server.waitForStarted());
    QVERIFY(server.waitForReadyRead(10000));
    const quint16 port = quint16(server.readLine().trimmed().toUInt());
    QVERIFY(port != 0);
    const QString base = QStringLiteral("127.0.0.1:%1").arg(port);

    // A redirect to a bare path, with the redirecting answer's cookie sent back.
    Fetched f = fetch(base + QStringLiteral("/old"));
    QCOMPARE(f.file, QByteArray("<html>\n<p>cookie moved=yes</p>\n</html>\n"));
    QCOMPARE(f.editor, QStringLiteral("<html>\n<p>cookie moved=yes</p>\n</html>\n"));
    QCOMPARE(f.boxes, QStringList());
    QVERIFY(!f.modified);

    // Two Set-Cookie lines: the last one is reported.
    f = fetch(QStringLiteral("http://") + base + QStringLiteral("/cookies"));
    QCOMPARE(f.file, QByteArray("two cookies\r\n"));
    QCOMPARE(f.boxes, QStringList{QStringLiteral("Cookie:/nsecond=2; Path=/")});

    // A large page that only the end of the connection ends.
    QByteArray large;
    for (int i = 0; i < 200000; ++i)
        large += QByteArray("line ") + QByteArray::number(i).rightJustified(7, '0') +
                 " of a large page\r\n";
    f = fetch(base + QStringLiteral("/large"));
    QCOMPARE(f.file.size(), large.size());
    QVERIFY(f.file == large);
    QCOMPARE(f.editor.size(), large.size() - 200000); // CR LF became one line break each
    QVERIFY(f.editor.endsWith(QStringLiteral("line 0199999 of a large page\n")));

    // A missing page: the server's error page, and no message.
    f = fetch(base + QStringLiteral("/missing"));
    QVERIFY2(f.file.contains("404"), f.file.constData());
    QCOMPARE(f.boxes, QStringList());

    server.kill();
    server.waitForFinished();
}

void TestHttpServers::nginx() {
    const QString nginx = QStandardPaths::findExecutable(
        QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (nginx.isEmpty())
        QSKIP("nginx is not installed");
    WorkDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("www/sub"));
    QByteArray page = "<html>\r\n<body>\r\n";
    for (int i = 0; i < 50000; ++i)
        page += "<p>paragraph " + QByteArray::number(i) + "</p>\n";
    page += "</body>\r\n</html>";
    writeBytes(dir.file(QStringLiteral("www/index.html")), page);
    writeBytes(dir.file(QStringLiteral("www/sub/a b.htm")), "blank in the name");
    writeBytes(dir.file(QStringLiteral("www/\u0441\u0442\u0440\u0430\u043d\u0438\u0446\u0430.htm")),
               "a page with a Cyrillic name");

    // A port chosen free may be taken by another test before nginx binds it;
    // then nginx ends, and starts again on another.
    quint16 port = 0;
    QProcess server;
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        port = freePort();
        const QString conf = nginxConfig(dir.path(), QStringLiteral(R"(
    server {
        listen 127.0.0.1:%2;
        root %1/www;
        absolute_redirect off;
        location = /old { return 301 /index.html; }
        location = /permanent { return 308 /index.html; }
        location = /other { return 303 /index.html; }
    }
)")
                                                         .arg(dir.path())
                                                         .arg(port));
        writeBytes(dir.file(QStringLiteral("nginx.conf")), conf.toUtf8());
        started = startNginx(server, nginx, dir.path(), dir.file(QStringLiteral("nginx.conf")));
    }
    QVERIFY2(started, readBytes(dir.file(QStringLiteral("error.log"))).constData());
    const QString base = QStringLiteral("127.0.0.1:%1").arg(port);

    Fetched f = fetch(base);
    QCOMPARE(f.file.size(), page.size());
    QVERIFY(f.file == page);
    QVERIFY(!f.modified);

    f = fetch(base + QStringLiteral("/old"));
    QVERIFY(f.file == page);
    // Its own redirect pages never become the document.
    for (const char* path : {"/permanent", "/other"}) {
        f = fetch(base + QLatin1String(path));
        QVERIFY2(f.file == page, path);
    }

    // A name beyond ASCII goes out in UTF-8, escaped, as browsers send it; sent
    // as "?", nginx would have served the home page as the query "?".
    f = fetch(base + QStringLiteral("/\u0441\u0442\u0440\u0430\u043d\u0438\u0446\u0430.htm"));
    QCOMPARE(f.file, QByteArray("a page with a Cyrillic name"));

    // The path goes out exactly as typed, escapes and all; nginx decodes them.
    f = fetch(base + QStringLiteral("/sub/a%20b.htm"));
    QCOMPARE(f.file, QByteArray("blank in the name"));

    f = fetch(base + QStringLiteral("/nothing.htm"));
    QVERIFY2(f.file.contains("404 Not Found"), f.file.constData());
    QCOMPARE(f.boxes, QStringList());

    server.kill();
    server.waitForFinished();
}

TAVIRO_TEST_MAIN(TestHttpServers)
#include "tst_httpservers.moc"
