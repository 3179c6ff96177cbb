#pragma once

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

} // namespace taviro::test
