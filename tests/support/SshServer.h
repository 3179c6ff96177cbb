#pragma once

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "Ports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace taviro::test {

// OpenSSH's sshd, run in the foreground on 127.0.0.1 with a free port and a
// host key, configuration and authorized keys of its own in a temporary
// folder, stopped with the object. Only the launching user may log in, with
// the key the fixture makes (clientKey()); the server offers SFTP. Nothing of
// the system's own sshd set-up is read.
class SshServer {
public:
    SshServer() = default;
    // Before start: the SFTP server refuses every write, as for a user
    // without write access to anything.
    bool readOnly = false;
    ~SshServer() { stop(); }
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    static QString program() {
        const QString path = QStringLiteral("/usr/sbin/sshd");
        return QFileInfo(path).isExecutable() ? path : QString();
    }

    // The launching user, the one who may log in.
    static QString user() {
        const passwd* entry = getpwuid(getuid());
        return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
    }

    // Makes the keys and starts the server; false with error() set when it
    // does not come up.
    bool start() {
        if (!m_work.isValid() || !QDir(m_work.path()).mkpath("root")) {
            m_error = "no temporary folder";
            return false;
        }
        if (!makeKey(hostKey()) || !makeKey(clientKey()))
            return false;
        if (!QFile::copy(clientKey() + ".pub", m_work.filePath("authorized_keys"))) {
            m_error = "cannot write authorized_keys";
            return false;
        }
        // Run as root, sshd wants its privilege separation folder, which the
        // package makes only at boot.
        if (geteuid() == 0 && !QDir("/run/sshd").exists() && !QDir().mkpath("/run/sshd")) {
            m_error = "cannot make /run/sshd";
            return false;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (launch())
                return true;
            stop();
        }
        return false;
    }

    // Starts again on the same port with a host key never seen before.
    bool restartWithNewHostKey() {
        stop();
        QFile::remove(hostKey());
        QFile::remove(hostKey() + ".pub");
        return makeKey(hostKey()) && launch(m_port);
    }

    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    quint16 port() const { return m_port; }
    // A folder the user may write in, for uploads.
    QString root() const { return m_work.filePath("root"); }
    // The private key authorized to log in (its public half beside it, ".pub").
    QString clientKey() const { return m_work.filePath("client_key"); }
    QString hostKey() const { return m_work.filePath("host_key"); }
    // What sshd wrote to its standard error: why a log-in failed.
    QString log() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    QString error() const { return m_error; }

private:
    bool makeKey(const QString& path) {
        QProcess keygen;
        keygen.start("ssh-keygen",
                     {"-q", "-t", "ed25519", "-N", "", "-C", "taviro-test", "-f", path});
        if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0) {
            m_error = "ssh-keygen failed: " + QString::fromLocal8Bit(keygen.readAllStandardError());
            return false;
        }
        return true;
    }

    bool launch(quint16 port = 0) {
        if (port == 0) {
            port = freePort();
            if (port == 0)
                return false;
        }
        m_port = port;
        const QString config = m_work.filePath("sshd_config");
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write(
            QStringLiteral("Port %1\n"
                           "ListenAddress 127.0.0.1\n"
                           "HostKey %2\n"
                           "PidFile none\n"
                           "AuthorizedKeysFile %3\n"
                           "StrictModes no\n"
                           "PermitRootLogin prohibit-password\n"
                           "AllowUsers %4\n"
                           "PubkeyAuthentication yes\n"
                           "PasswordAuthentication no\n"
                           "KbdInteractiveAuthentication no\n"
                           "UsePAM no\n"
                           "PrintMotd no\n"
                           "Subsystem sftp internal-sftp%5\n"
                           "LogLevel VERBOSE\n")
                .arg(m_port)
                .arg(hostKey(), m_work.filePath("authorized_keys"), user(), readOnly ? " -R" : "")
                .toUtf8());
        f.close();
        m_process.setProgram(program());
        m_process.setArguments({"-D", "-e", "-f", config});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        // A test that crashes takes its server with it.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            m_error = m_process.errorString();
            return false;
        }
        // Up once it greets.
        if (waitForGreeting(m_process, m_port, "SSH-2.0-"))
            return true;
        m_error = "sshd did not start: " + log();
        return false;
    }

    QTemporaryDir m_work;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace taviro::test
