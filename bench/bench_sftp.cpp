// Uploads a 100 MB work file to OpenSSH's sshd on loopback (started here, as
// the tests start it) through the program's SFTP client and, alternating with
// it, to the same server with OpenSSH's own client ("sftp -b", a batch file
// with one put) and with curl ("-T" to an sftp:// address). Prints the
// throughput of each (median and spread; the peers' figures include their
// start-up, ours our connect and log-in), the longest pause of the event loop
// during our uploads (a 1 ms timer measuring its gaps) beside that of an idle
// event loop while sftp uploads, and how much our memory grew during an upload.
//
// Usage: bench_sftp [runs per side, default 5] [size in MB, default 100]

#include "BenchFigures.h"
#include "SftpClient.h"
#include "SshServer.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

using namespace taviro;
using namespace taviro::bench;

namespace {

constexpr double PauseGoalMs = 50;

// Answers every host key question with "once": the bench's server is new each
// run and its key is of no interest.
class TrustOnce : public HostKeyTrust {
public:
    TrustAnswer askHostKey(const HostKeyProblem&) override { return TrustAnswer::Once; }
};

struct Run {
    double seconds = 0;
    double longestPauseMs = 0;
    qint64 memoryGrowthKiB = 0;
};

// The longest gap between turns of the event loop, and our largest resident
// memory, sampled every millisecond while it runs.
class Meter {
public:
    Meter() {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_longestNs = std::max(m_longestNs, m_gap.nsecsElapsed());
            m_gap.restart();
            m_mostKiB = std::max(m_mostKiB, residentKiB());
        });
    }
    void start() {
        m_beforeKiB = m_mostKiB = residentKiB();
        m_longestNs = 0;
        m_clock.start();
        m_gap.start();
        m_ticker.start(1);
    }
    Run stop() {
        m_ticker.stop();
        Run run;
        run.seconds = m_clock.nsecsElapsed() / 1e9;
        // A 1 ms timer: a gap of 1 ms is no pause at all.
        run.longestPauseMs = std::max(0.0, m_longestNs / 1e6 - 1);
        run.memoryGrowthKiB = m_mostKiB - m_beforeKiB;
        return run;
    }

private:
    QTimer m_ticker;
    QElapsedTimer m_clock;
    QElapsedTimer m_gap;
    qint64 m_longestNs = 0;
    qint64 m_beforeKiB = 0;
    qint64 m_mostKiB = 0;
};

// Connect, upload, disconnect, timed whole, measured as Meter does.
Run uploadOurs(const test::SshServer& server, const QString& sshDir, const QString& file) {
    TrustOnce trust;
    SftpClient client;
    client.Host = "127.0.0.1";
    client.Port = server.port();
    client.UserID = test::SshServer::user();
    client.SshDir = sshDir;
    client.Trust = &trust;

    Meter meter;
    meter.start();
    client.Connect();
    client.ChangeDir(server.root());
    client.Upload(file, "ours.fil");
    client.Disconnect();
    return meter.stop();
}

// A peer's upload, timed whole; our event loop, with nothing of ours to do,
// is measured meanwhile: its longest pause is what the load of an upload on
// this machine costs a program that does no work at all.
Run timeProcess(const QString& program, const QStringList& arguments) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    Meter meter;
    meter.start();
    process.start(program, arguments);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    const Run run = meter.stop();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program),
               (process.readAllStandardError() + process.readAllStandardOutput()).constData());
    return run;
}

Run uploadSftp(const test::SshServer& server, const QString& batch) {
    return timeProcess("sftp", {"-q", "-b", batch, "-i", server.clientKey(), "-P",
                                QString::number(server.port()), "-o", "StrictHostKeyChecking=no",
                                "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                                test::SshServer::user() + "@127.0.0.1"});
}

Run uploadCurl(const test::SshServer& server, const QString& file) {
    return timeProcess("curl", {"-s", "-S", "-k", "--key", server.clientKey(), "--pubkey",
                                server.clientKey() + ".pub", "-T", file,
                                QStringLiteral("sftp://%1@127.0.0.1:%2%3/curl.fil")
                                    .arg(test::SshServer::user())
                                    .arg(server.port())
                                    .arg(server.root())});
}

bool curlSpeaksSftp() {
    QProcess curl;
    curl.start("curl", {"-V"});
    curl.waitForFinished(30000);
    for (const QByteArray& line : curl.readAllStandardOutput().split('\n'))
        if (line.startsWith("Protocols:"))
            return line.split(' ').contains("sftp");
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const qint64 megabytes = argc > 2 ? std::max(1, atoi(argv[2])) : 100;
    const qint64 size = megabytes * 1024 * 1024;

    if (test::SshServer::program().isEmpty() || QStandardPaths::findExecutable("sftp").isEmpty())
        qFatal("needs openssh-server and openssh-client");
    // The user's agent would offer keys of its own.
    qunsetenv("SSH_AUTH_SOCK");
    test::SshServer server;
    if (!server.start())
        qFatal("sshd did not start: %s", qPrintable(server.error()));

    QTemporaryDir work;
    const QString sshDir = work.filePath("ssh");
    QDir().mkpath(sshDir);
    if (!QFile::copy(server.clientKey(), sshDir + "/id_ed25519"))
        qFatal("cannot copy the client key");
    QFile::setPermissions(sshDir + "/id_ed25519", QFile::ReadOwner | QFile::WriteOwner);

    const QString file = work.filePath("upload.fil");
    writeUploadFile(file, size);
    const QString batch = work.filePath("batch");
    {
        QFile out(batch);
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(batch));
        out.write(QStringLiteral("put %1 %2/sftp.fil\n").arg(file, server.root()).toUtf8());
    }
    const bool withCurl = curlSpeaksSftp();

    std::printf("SFTP upload of %lld MB to sshd on 127.0.0.1, %d runs each, alternating\n",
                megabytes, runs);
    QList<double> ours, sftp, curl;
    QList<double> pauses, idlePauses;
    qint64 memoryGrowth = 0;
    for (int i = 0; i < runs; ++i) {
        const Run run = uploadOurs(server, sshDir, file);
        ours << size / run.seconds / 1e6;
        pauses << run.longestPauseMs;
        memoryGrowth = std::max(memoryGrowth, run.memoryGrowthKiB);
        const Run peer = uploadSftp(server, batch);
        sftp << size / peer.seconds / 1e6;
        idlePauses << peer.longestPauseMs;
        if (withCurl)
            curl << size / uploadCurl(server, file).seconds / 1e6;
        for (const char* name : {"ours.fil", "sftp.fil", withCurl ? "curl.fil" : "ours.fil"})
            if (QFile(server.root() + '/' + name).size() != size)
                qFatal("%s did not arrive whole", name);
    }
    const Stats o = stats(ours), s = stats(sftp);
    std::printf("  SftpClient (connect, upload, quit): median %7.1f MB/s  (min %.1f, max %.1f)\n",
                o.median, o.low, o.high);
    std::printf("  sftp -b (put)                     : median %7.1f MB/s  (min %.1f, max %.1f)\n",
                s.median, s.low, s.high);
    if (withCurl) {
        const Stats c = stats(curl);
        std::printf(
            "  curl -T sftp://                   : median %7.1f MB/s  (min %.1f, max %.1f)\n",
            c.median, c.low, c.high);
        std::printf("  SftpClient / curl                 : %.2f\n", o.median / c.median);
    } else {
        std::printf("  curl: this curl does not speak sftp\n");
    }
    std::printf("  SftpClient / sftp                 : %.2f\n", o.median / s.median);
    // On a machine shared with other work the longest pause of a run is
    // mostly a wait for a processor: the median of the runs says more than
    // their maximum, and an idle loop beside the peer's upload is the floor.
    const Stats p = stats(pauses), idle = stats(idlePauses);
    std::printf("  longest event-loop pause in our upload      : median %5.1f ms, max %5.1f ms "
                "(goal: at most %.0f)\n",
                p.median, p.high, PauseGoalMs);
    std::printf("  the same, idle loop while sftp -b uploads   : median %5.1f ms, max %5.1f ms\n",
                idle.median, idle.high);
    std::printf("  our memory growth during an upload: %lld KiB for a %lld MB file\n", memoryGrowth,
                megabytes);
    return 0;
}
