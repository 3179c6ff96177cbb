// Fetching over HTTP from a local nginx: NMHTTP1.Get beside curl (HTTP/1.0, to
// /dev/null, and to a file in /dev/shm, which like our body must take 100 MB of
// fresh memory) on the same 100 MB body, alternating, several runs each, over http
// and over https (a certificate of an authority made here); the processor time
// each side spent; the longest pause of the event loop during our fetches; our
// peak memory beside what the process held before; and Get File's whole time
// to a 50 MB page shown in the editor.
//
// Usage: bench_http [runs, default 5]

#include "BenchFigures.h"
#include "Gf.h"
#include "MainForm.h"
#include "NMHTTP.h"
#include "NginxConfig.h"
#include "Ports.h"
#include "RichEdit.h"
#include "TestAuthority.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

#ifdef TAVIRO_BENCH_OPENSSL
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>
#include <sys/socket.h>
#endif

namespace {

using namespace taviro;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kBodySize = 100 * kMiB;
constexpr qint64 kPageSize = 50 * kMiB;
// Goals: as fast as curl, no pause a user would notice, the page on screen soon
// after its last byte.
constexpr double kPauseGoalMs = 50;
constexpr double kShowGoalMs = 1000;

// Processor time, user and system, of this process or of its finished
// children: on a busy machine the time each side spent working says more than
// the wall clock alone.
double cpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void resetPeakRss() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The longest gap between turns of the event loop while it runs; and the most
// processor time the loop's thread spent within one gap, which is the pause
// our own work makes, however busy the machine is with others.
class PauseMeter {
public:
    PauseMeter() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double cpu = bench::threadCpuMs();
            m_longest = std::max(m_longest, now - m_last);
            m_longestWorkMs = std::max(m_longestWorkMs, cpu - m_lastCpuMs);
            m_last = now;
            m_lastCpuMs = cpu;
        });
    }
    void start() {
        m_longest = 0;
        m_longestWorkMs = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpuMs = bench::threadCpuMs();
        // Every millisecond: often enough to see a pause, rare enough not to slow the fetch.
        m_timer.start(1);
    }
    double stopMs() {
        m_timer.stop();
        return m_longest / 1e6;
    }
    double longestWorkMs() const { return m_longestWorkMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_lastCpuMs = 0;
    double m_longestWorkMs = 0;
};

void writeFile(const QString& path, qint64 size, bool html) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block;
    for (int i = 0; block.size() < kMiB; ++i)
        block += html ? "<p class=\"x\">paragraph " + QByteArray::number(i) + " of the page</p>\r\n"
                      : QByteArray(64, char('a' + i % 26));
    block.truncate(kMiB);
    for (qint64 written = 0; written < size; written += block.size())
        f.write(block.first(std::min<qint64>(block.size(), size - written)));
}

#ifdef TAVIRO_BENCH_OPENSSL
// One fetch of `path` over TLS with OpenSSL alone: the least any client spends
// on it here, since ours goes through Qt's socket, its TLS layer and the event
// loop on top. With `keepBody` the body goes into memory never touched before,
// its pages asked for as the bytes come, as ours does; without, every record
// lands in one small buffer that stays in the processor's cache, which is all
// curl writing to /dev/null needs. The certificate is checked against the
// test's own authority, as ours checks it. Returns the body's size, or -1.
qint64 opensslFetch(quint16 port, const QString& authority, const QByteArray& path,
                    bool keepBody) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(context, authority.toLocal8Bit().constData(), nullptr);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL* ssl = SSL_new(context);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, fd);
    qint64 body = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        SSL_connect(ssl) == 1) {
        const QByteArray request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        SSL_write(ssl, request.constData(), int(request.size()));
        constexpr qint64 Piece = 64 * 1024;
        const qint64 room = keepBody ? kBodySize + 2 * Piece : Piece;
        char* buffer = static_cast<char*>(std::malloc(size_t(room)));
        qint64 got = 0;
        qint64 headerEnd = -1;
        for (;;) {
            char* into = keepBody ? buffer + got : buffer;
            if (keepBody) {
                if (got + Piece > room)
                    break;
                const auto begin = reinterpret_cast<quintptr>(into) & ~quintptr(4095);
                madvise(reinterpret_cast<void*>(begin), size_t(Piece + 4096), MADV_POPULATE_WRITE);
            }
            const int n = SSL_read(ssl, into, int(Piece));
            if (n <= 0)
                break;
            if (headerEnd < 0) {
                // The header comes in the first record; what follows it is body.
                const qsizetype end = QByteArray::fromRawData(into, n).indexOf("\r\n\r\n");
                headerEnd = end < 0 ? 0 : got + end + 4;
            }
            got += n;
        }
        body = got - headerEnd;
        std::free(buffer);
    }
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(context);
    return body;
}
#endif

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString nginx = QStandardPaths::findExecutable(
        QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (nginx.isEmpty() || curl.isEmpty()) {
        std::printf("needs nginx and curl\n");
        return 1;
    }

    QTemporaryDir dir;
    // Get File writes its work file into the current directory.
    QDir::setCurrent(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("www"));
    writeFile(dir.filePath(QStringLiteral("www/big.bin")), kBodySize, false);
    writeFile(dir.filePath(QStringLiteral("www/page.htm")), kPageSize, true);
    const quint16 port = test::freePort();
    const quint16 tlsPort = test::freePort();
    test::TestAuthority authority;
    if (!authority.ok()) {
        std::printf("no certificates: %s\n", qPrintable(authority.error()));
        return 1;
    }
    authority.trustInThisProcess();
    QFile conf(dir.filePath(QStringLiteral("nginx.conf")));
    conf.open(QIODevice::WriteOnly);
    conf.write(QStringLiteral(
                   "daemon off; master_process off; pid %1/nginx.pid; error_log %1/error.log;\n"
                   "events { worker_connections 16; }\n"
                   "http { access_log off; client_body_temp_path %1/t1; proxy_temp_path %1/t2;\n"
                   " fastcgi_temp_path %1/t3; uwsgi_temp_path %1/t4; scgi_temp_path %1/t5;\n"
                   " server { listen 127.0.0.1:%2; root %1/www; }\n"
                   " server { listen 127.0.0.1:%3 ssl; root %1/www;\n"
                   "  ssl_certificate %4; ssl_certificate_key %5; } }\n")
                   .arg(dir.path())
                   .arg(port)
                   .arg(tlsPort)
                   .arg(authority.certificate(QStringLiteral("good")),
                        authority.key(QStringLiteral("good")))
                   .toUtf8());
    conf.close();
    QProcess server;
    if (!test::startNginx(server, nginx, dir.path(), conf.fileName())) {
        std::printf("nginx did not start\n");
        return 1;
    }
    // A memory file system for the peer that keeps the body, where there is one.
    const QString keptDir = QStringLiteral("/dev/shm");
    const QString keptPath = QFileInfo(keptDir).isWritable()
                                 ? keptDir + QStringLiteral("/bench_http_body.%1").arg(getpid())
                                 : QString();
    PauseMeter meter;
    for (const bool tls : {false, true}) {
        const QString address = QStringLiteral("%1://127.0.0.1:%2/big.bin")
                                    .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                                    .arg(tls ? tlsPort : port);
        QList<double> ours, theirs, kept, pauses, works, ourCpu, theirCpu, keptCpu;
        QList<double> floorKept, floorKeptCpu, floorReused, floorReusedCpu;
        qint64 peak = 0;
        const qint64 before = bench::residentKiB();
        // curl fetching the body into `target`: its speed and processor time.
        const auto curlInto = [&](const QString& target, QList<double>& speeds,
                                  QList<double>& cpu) {
            QProcess c;
            const double childCpu = cpuMs(RUSAGE_CHILDREN);
            QElapsedTimer t;
            t.start();
            c.start(curl, {QStringLiteral("-0"), QStringLiteral("-s"), QStringLiteral("--cacert"),
                           authority.authority(), QStringLiteral("-o"), target, address});
            c.waitForFinished(-1);
            speeds.push_back(kBodySize / kMiB / (t.nsecsElapsed() / 1e9));
            cpu.push_back(cpuMs(RUSAGE_CHILDREN) - childCpu);
        };
        TNMHTTP http;
        http.TimeOut = 5000;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            resetPeakRss();
            meter.start();
            const double cpu = cpuMs(RUSAGE_SELF);
            t.start();
            http.Get(address);
            const double ms = t.nsecsElapsed() / 1e6;
            ourCpu.push_back(cpuMs(RUSAGE_SELF) - cpu);
            pauses.push_back(meter.stopMs());
            works.push_back(meter.longestWorkMs());
            peak = std::max(peak, bench::peakResidentKiB());
            if (http.Body.size() != kBodySize) {
                std::printf("short body: %lld\n", qlonglong(http.Body.size()));
                return 1;
            }
            http.Body.clear();
            ours.push_back(kBodySize / kMiB / (ms / 1000));

            curlInto(QStringLiteral("/dev/null"), theirs, theirCpu);
            // curl keeping the body in memory as we must: a file in a memory file
            // system takes fresh pages as our body does, which /dev/null never needs.
            if (!keptPath.isEmpty()) {
                curlInto(keptPath, kept, keptCpu);
                QFile::remove(keptPath);
            }
#ifdef TAVIRO_BENCH_OPENSSL
            if (tls) {
                for (const bool keepBody : {true, false}) {
                    const double before = cpuMs(RUSAGE_SELF);
                    QElapsedTimer f;
                    f.start();
                    const qint64 got = opensslFetch(tlsPort, authority.authority(),
                                                    "/big.bin", keepBody);
                    const double seconds = f.nsecsElapsed() / 1e9;
                    if (got != kBodySize) {
                        std::printf("OpenSSL alone: body of %lld bytes\n", qlonglong(got));
                        return 1;
                    }
                    (keepBody ? floorKept : floorReused).push_back(kBodySize / kMiB / seconds);
                    (keepBody ? floorKeptCpu : floorReusedCpu)
                        .push_back(cpuMs(RUSAGE_SELF) - before);
                }
            }
#endif
        }
        using bench::stats;
        const bench::Stats o = stats(ours), c = stats(theirs), p = stats(pauses), w = stats(works);
        std::printf("100 MB body from local nginx over %s, %d runs each, alternating\n",
                    tls ? "https" : "http", runs);
        std::printf("  NMHTTP1.Get   median %7.0f MB/s  (min %.0f, max %.0f)\n", o.median, o.low,
                    o.high);
        std::printf("  curl -0       median %7.0f MB/s  (min %.0f, max %.0f)   [peer, includes its "
                    "start-up]\n",
                    c.median, c.low, c.high);
        if (!kept.empty()) {
            const bench::Stats k = stats(kept);
            std::printf(
                "  curl -0 shm   median %7.0f MB/s  (min %.0f, max %.0f)   [peer keeping the "
                "body in memory (%s), as ours does]\n",
                k.median, k.low, k.high, qPrintable(keptDir));
        }
        if (!floorKept.empty()) {
            const bench::Stats fk = stats(floorKept), fr = stats(floorReused);
            std::printf("  OpenSSL alone, body kept    median %5.0f MB/s  (min %.0f, max %.0f)   "
                        "[floor: no Qt, no event loop, the body in fresh memory as ours]\n",
                        fk.median, fk.low, fk.high);
            std::printf("  OpenSSL alone, not kept     median %5.0f MB/s  (min %.0f, max %.0f)   "
                        "[one reused buffer, as curl to /dev/null]\n",
                        fr.median, fr.low, fr.high);
        }
        std::printf("  longest event-loop pause during our fetch: median %.1f ms, max %.1f ms "
                    "(goal < %.0f)\n",
                    p.median, p.high, kPauseGoalMs);
        std::printf(
            "    the most processor time our thread spent within one pause: median %.1f ms, "
            "max %.1f ms\n",
            w.median, w.high);
        std::printf("  processor time per fetch: ours median %.0f ms, curl's %.0f ms",
                    stats(ourCpu).median, stats(theirCpu).median);
        if (!keptCpu.empty())
            std::printf(", curl's keeping the body %.0f ms", stats(keptCpu).median);
        if (!floorKeptCpu.empty())
            std::printf("; OpenSSL alone %.0f ms keeping the body, %.0f ms not",
                        stats(floorKeptCpu).median, stats(floorReusedCpu).median);
        std::printf("\n");
        std::printf("  our peak memory during a fetch: %lld MB (body %lld MB, %lld MB before the "
                    "fetch)\n",
                    peak / 1024, kBodySize / kMiB, before / 1024);
    }

    // Get File, as the user runs it, to a 50 MB page.
    TMainForm form;
    form.show();
    Tget& get = form.getFileDialog();
    QElapsedTimer whole;
    double lastByteMs = -1;
    QObject::connect(get.NMHTTP1, &TNMHTTP::Progress, [&](qint64 n, qint64 total) {
        if (total >= 0 && n == total)
            lastByteMs = whole.nsecsElapsed() / 1e6;
    });
    double shownMs = -1;
    meter.start();
    QTimer::singleShot(0, [&] {
        get.Edit1->setText(QStringLiteral("127.0.0.1:%1/page.htm").arg(port));
        whole.start();
        get.getFile->click();
        QCoreApplication::processEvents();
        shownMs = whole.nsecsElapsed() / 1e6;
    });
    form.findChild<QAction*>(QStringLiteral("GetFile1"))->trigger();
    const double pause = meter.stopMs();
    std::printf(
        "Get File, 50 MB page: %.0f ms in all, last byte at %.0f ms, shown %.0f ms after it "
        "(goal < %.0f); longest pause %.0f ms\n",
        shownMs, lastByteMs, shownMs - lastByteMs, kShowGoalMs, pause);
    // The editor's own load of the same work file, as File > Open does it: the part
    // of the time above that is not the fetch's.
    QElapsedTimer load;
    load.start();
    form.LoadDocumentFrom(QStringLiteral("getfile.fil"));
    QCoreApplication::processEvents();
    std::printf("  of which the editor's load of getfile.fil alone: %.0f ms\n",
                load.nsecsElapsed() / 1e6);
    server.kill();
    server.waitForFinished();
    return 0;
}
