// Uploads a 100 MB work file to vsftpd on loopback through the program's FTP
// client and, alternating with it, through curl to the same server: in clear
// text, active mode ("-P 127.0.0.1") and passive mode ("--ftp-pasv"); and FTP
// over TLS ("--ssl-reqd -k") to a vsftpd that requires it, ours active and
// passive, curl passive. Prints the throughput of both
// (median and spread), the longest pause of the event loop during our uploads
// (a 10 ms timer measuring its gaps), and how much our memory grew during an
// upload.
//
// Usage: bench_ftp [runs per side, default 5] [size in MB, default 100]

#include "BenchFigures.h"
#include "NMFTP.h"
#include "RealFtpServer.h"
#include "TestAuthority.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace taviro;
using namespace taviro::bench;

namespace {

struct OurRun {
    double seconds = 0;
    qint64 longestPauseMs = 0;
    // The processor time our thread spent within that pause: a pause with
    // little of it is the machine's (another process, the host of a virtual
    // machine), not our work.
    double workInLongestPauseMs = 0;
    double systemInLongestPauseMs = 0;
    qint64 memoryGrowthKiB = 0;
};

struct Mode {
    const char* name;
    bool tls;
    bool passive;
};

OurRun uploadOurs(quint16 port, const QString& file, const Mode& mode) {
    TNMFTP client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.UserID = "anonymous";
    client.Password = "bench@example.org";
    client.Passive = mode.passive;
    client.Tls = mode.tls ? TNMFTP::TlsMode::Explicit : TNMFTP::TlsMode::None;

    OurRun run;
    const qint64 before = residentKiB();
    qint64 most = before;
    QElapsedTimer gap;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    double cpuAtTick = threadCpuMs();
    double systemAtTick = threadSystemMs();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 pause = gap.restart();
        const double cpu = threadCpuMs();
        const double system = threadSystemMs();
        if (pause > run.longestPauseMs) {
            run.longestPauseMs = pause;
            run.workInLongestPauseMs = cpu - cpuAtTick;
            run.systemInLongestPauseMs = system - systemAtTick;
        }
        cpuAtTick = cpu;
        systemAtTick = system;
        most = std::max(most, residentKiB());
    });

    QElapsedTimer clock;
    clock.start();
    gap.start();
    ticker.start(10);
    client.Connect();
    client.Upload(file, "ours.fil");
    client.Disconnect();
    ticker.stop();
    run.seconds = clock.nsecsElapsed() / 1e9;
    // A 10 ms timer: a gap of 10 ms is no pause at all.
    run.longestPauseMs = std::max<qint64>(0, run.longestPauseMs - 10);
    run.memoryGrowthKiB = most - before;
    return run;
}

double uploadCurl(quint16 port, const QString& file, const Mode& mode) {
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    QStringList arguments{"-s",
                          "-S",
                          "-T",
                          file,
                          "--user",
                          "anonymous:bench@example.org",
                          QStringLiteral("ftp://127.0.0.1:%1/curl.fil").arg(port)};
    // curl 7.88's active mode fails over TLS ("sa_addr inet_ntop() failed"):
    // its TLS rows are passive.
    if (!mode.passive && !mode.tls)
        arguments << "-P"
                  << "127.0.0.1";
    else if (!mode.tls)
        arguments << "--ftp-pasv";
    if (mode.tls)
        arguments << "--ssl-reqd"
                  << "-k";
    curl.start("curl", arguments);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        qFatal("curl failed: %s", curl.readAllStandardError().constData());
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const qint64 megabytes = argc > 2 ? std::max(1, atoi(argv[2])) : 100;
    const qint64 size = megabytes * 1024 * 1024;

    test::TestAuthority authority;
    if (!authority.ok())
        qFatal("no certificates: %s", qPrintable(authority.error()));
    authority.trustInThisProcess();
    test::RealFtpServer plain("vsftpd");
    test::RealFtpServer secure("vsftpd");
    secure.certificate = authority.certificate("good");
    secure.privateKey = authority.key("good");
    if (plain.program().isEmpty() || !plain.start() || !secure.start())
        qFatal("vsftpd did not start: %s %s", qPrintable(plain.error()),
               qPrintable(secure.error()));

    QTemporaryDir work;
    const QString file = work.filePath("upload.fil");
    writeUploadFile(file, size);

    std::printf("FTP upload of %lld MB to vsftpd on 127.0.0.1, %d runs each, alternating\n",
                megabytes, runs);
    const Mode modes[] = {{"active", false, false},
                          {"passive", false, true},
                          {"TLS, active", true, false},
                          {"TLS, passive", true, true}};
    for (const Mode& mode : modes) {
        const test::RealFtpServer& server = mode.tls ? secure : plain;
        QList<double> ours, theirs;
        qint64 longestPause = 0;
        double workInLongestPause = 0;
        double systemInLongestPause = 0;
        qint64 memoryGrowth = 0;
        for (int i = 0; i < runs; ++i) {
            const OurRun run = uploadOurs(server.port(), file, mode);
            ours << size / run.seconds / 1e6;
            if (run.longestPauseMs >= longestPause) {
                longestPause = run.longestPauseMs;
                workInLongestPause = run.workInLongestPauseMs;
                systemInLongestPause = run.systemInLongestPauseMs;
            }
            memoryGrowth = std::max(memoryGrowth, run.memoryGrowthKiB);
            theirs << size / uploadCurl(server.port(), file, mode) / 1e6;
            if (QFile(server.root() + "/ours.fil").size() != size ||
                QFile(server.root() + "/curl.fil").size() != size)
                qFatal("an upload did not arrive whole");
        }
        const Stats o = stats(ours), t = stats(theirs);
        const QByteArray curlFlags = QByteArray(mode.tls       ? "--ssl-reqd -k "
                                                : mode.passive ? "--ftp-pasv "
                                                               : "-P 127.0.0.1 ") +
                                     "-T";
        std::printf("%s\n", mode.name);
        std::printf("  NMFTP1 (connect, upload, quit): median %7.1f MB/s  (min %.1f, max %.1f)\n",
                    o.median, o.low, o.high);
        std::printf("  curl %-25s: median %7.1f MB/s  (min %.1f, max %.1f)\n",
                    curlFlags.constData(), t.median, t.low, t.high);
        std::printf("  NMFTP1 / curl                 : %.2f\n", o.median / t.median);
        std::printf("  longest event-loop pause during our uploads: %lld ms (goal: at most 50)\n",
                    longestPause);
        std::printf("    processor time our thread spent within it: %.1f ms, %.0f ms of it "
                    "in the system\n",
                    workInLongestPause, systemInLongestPause);
        std::printf("  our memory growth during an upload: %lld KiB for a %lld MB file\n",
                    memoryGrowth, megabytes);
    }
    return 0;
}
