#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace taviro::test {

// A port nobody listens on right now.
inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Whether a server started by a test takes connections on `port` within
// `tries` attempts of about 150 ms each.
inline bool waitForPort(quint16 port, int tries) {
    for (int i = 0; i < tries; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(100))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Whether `server`, just started, greets on `port` with a line beginning
// with `greeting` within 15 s; false as soon as the process has ended.
inline bool waitForGreeting(QProcess& server, quint16 port, const QByteArray& greeting) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000 && server.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(500) && probe.waitForReadyRead(2000) &&
            probe.readAll().startsWith(greeting))
            return true;
        server.waitForFinished(100);
    }
    return false;
}

} // namespace taviro::test
