#pragma once

#include "Ports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace taviro::test {

// A real FTP server from Debian, started on 127.0.0.1 with a free port and a
// temporary root, stopped with the object. Used by tests and benchmarks.
//  - "pyftpdlib" (through /usr/bin/python3): user "tester", password "secret";
//    a wrong password is answered at once.
//  - "vsftpd": anonymous only, as the launching user; uploads allowed (and may
//    replace a file). Both take active and passive data connections, on
//    127.0.0.1 only.
// With a certificate and its key, either server requires FTP over TLS (AUTH
// TLS) for the log-in and every data connection; vsftpd then, as by default,
// takes only data connections that resume the control connection's TLS session.
class RealFtpServer {
public:
    explicit RealFtpServer(QString kind) : m_kind(std::move(kind)) {}
    QString certificate;
    QString privateKey;

    ~RealFtpServer() { stop(); }
    RealFtpServer(const RealFtpServer&) = delete;
    RealFtpServer& operator=(const RealFtpServer&) = delete;

    // The program the server needs, or an empty string when it is not here.
    QString program() const {
        const QString path = m_kind == "vsftpd" ? "/usr/sbin/vsftpd" : "/usr/bin/python3";
        return QFileInfo(path).isExecutable() ? path : QString();
    }

    // Starts the server; false with error() set when it does not come up.
    bool start() {
        if (!m_work.isValid() || !QDir(m_work.path()).mkpath("root")) {
            m_error = "no temporary folder";
            return false;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (m_kind == "vsftpd" ? startVsftpd() : startPyftpdlib())
                return true;
            stop();
        }
        return false;
    }

    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    quint16 port() const { return m_port; }
    QString root() const { return m_work.filePath("root"); }
    QString user() const { return m_kind == "vsftpd" ? "anonymous" : "tester"; }
    QString password() const { return m_kind == "vsftpd" ? "guest@example.org" : "secret"; }
    QString error() const { return m_error; }
    const QString& kind() const { return m_kind; }

private:
    bool startPyftpdlib() {
        const QString script = m_work.filePath("server.py");
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write(R"(import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_user("tester", "secret", sys.argv[1], perm="elradfmwMT")
Base = FTPHandler
if len(sys.argv) > 3:
    from pyftpdlib.handlers import TLS_FTPHandler
    Base = TLS_FTPHandler
    Base.certfile = sys.argv[2]
    Base.keyfile = sys.argv[3]
    Base.tls_control_required = True
    Base.tls_data_required = True
class Handler(Base):
    pass
Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0        # a wrong password is answered at once
Handler.permit_foreign_addresses = False
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
server.serve_forever()
)");
        f.close();
        m_process.setProgram("/usr/bin/python3");
        QStringList arguments{script, root()};
        if (!certificate.isEmpty())
            arguments << certificate << privateKey;
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            m_error = m_process.errorString();
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < 15000 &&
               m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(500);
        m_port = quint16(m_process.readLine().trimmed().toUInt());
        if (m_port == 0) {
            m_error = "pyftpdlib did not start";
            return false;
        }
        return true;
    }

    bool startVsftpd() {
        {
            m_port = freePort();
            if (m_port == 0)
                return false;
        }
        // Read by vsftpd only when owned by the user running it: we write it.
        const QString config = m_work.filePath("vsftpd.conf");
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write(QStringLiteral("listen=YES\n"
                               "listen_ipv6=NO\n"
                               "listen_address=127.0.0.1\n"
                               "listen_port=%1\n"
                               "run_as_launching_user=YES\n"
                               "anonymous_enable=YES\n"
                               "local_enable=NO\n"
                               "anon_root=%2\n"
                               "write_enable=YES\n"
                               "anon_upload_enable=YES\n"
                               "anon_other_write_enable=YES\n" // uploads may replace a file
                               "anon_umask=022\n"
                               // Passive ports anywhere the system has one free:
                               // several servers may run side by side.
                               "pasv_enable=YES\n"
                               "pasv_address=127.0.0.1\n"
                               "pasv_min_port=0\n"
                               "pasv_max_port=0\n"
                               "port_enable=YES\n"
                               "connect_from_port_20=NO\n"
                               "seccomp_sandbox=NO\n"
                               "background=NO\n"
                               "xferlog_enable=NO\n")
                    .arg(m_port)
                    .arg(root())
                    .toUtf8());
        if (!certificate.isEmpty())
            f.write(QStringLiteral("ssl_enable=YES\n"
                                   "allow_anon_ssl=YES\n"
                                   "force_anon_logins_ssl=YES\n"
                                   "force_anon_data_ssl=YES\n"
                                   "ssl_ciphers=HIGH\n"
                                   "rsa_cert_file=%1\n"
                                   "rsa_private_key_file=%2\n")
                        .arg(certificate, privateKey)
                        .toUtf8());
        f.close();
        m_process.setProgram("/usr/sbin/vsftpd");
        m_process.setArguments({config});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            m_error = m_process.errorString();
            return false;
        }
        // Up once it answers.
        if (waitForGreeting(m_process, m_port, "220"))
            return true;
        m_error = "vsftpd did not start";
        return false;
    }

    QString m_kind;
    QTemporaryDir m_work;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace taviro::test
