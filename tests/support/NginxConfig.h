#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>

namespace taviro::test {

// An nginx configuration that runs in the foreground as the test's own
// process, keeps every file it writes under `prefix`, and serves the given
// server blocks.
inline QString nginxConfig(const QString& prefix, const QString& servers) {
    return QStringLiteral(R"(
daemon off;
master_process off;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 32; }
http {
    access_log off;
    client_body_temp_path %1/tmp-body;
    proxy_temp_path %1/tmp-proxy;
    fastcgi_temp_path %1/tmp-fastcgi;
    uwsgi_temp_path %1/tmp-uwsgi;
    scgi_temp_path %1/tmp-scgi;
    %2
}
)")
        .arg(prefix, servers);
}

// Starts `program` (nginx) on the configuration `conf` (written with nginxConfig for
// `prefix`) and waits until it has opened every port it listens on: nginx
// writes its pid file only after binding them all. False as soon as the process
// has ended (a port taken by another process in the moment since the test chose
// it, most often: the caller starts again on other ports) or after 15 s.
inline bool startNginx(QProcess& process, const QString& program, const QString& prefix,
                       const QString& conf) {
    const QString pidFile = prefix + QStringLiteral("/nginx.pid");
    QFile::remove(pidFile);
    process.start(program, {QStringLiteral("-p"), prefix, QStringLiteral("-c"), conf});
    if (!process.waitForStarted())
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        if (QFile::exists(pidFile))
            return process.state() == QProcess::Running;
        if (process.waitForFinished(20))
            return false;
    }
    return false;
}

} // namespace taviro::test
