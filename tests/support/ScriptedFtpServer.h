#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

namespace taviro::test {

// An FTP server that plays a script on 127.0.0.1 (port 0) and records every
// command it receives. It runs on the test's own event loop, which keeps
// turning while the client under test waits.
class ScriptedFtpServer : public QObject {
public:
    // When the server opens the data connection to the client's PORT address.
    enum class DataConnect { OnStor, OnPort, Never, StrangerFirst };

    ScriptedFtpServer() {
        listen();
        replies["USER"] = {"331 Password required\r\n"};
        replies["PASS"] = {"230 Logged in\r\n"};
        replies["CWD"] = {"250 Directory changed\r\n"};
        replies["PORT"] = {"200 PORT command successful\r\n"};
        replies["STOR"] = {"150 Opening data connection\r\n"};
        replies["QUIT"] = {"221 Goodbye\r\n"};
        // "{port}" and "{pasv}" become the passive listener's port, and the
        // address PASV names with that port in its six numbers.
        replies["EPSV"] = {"229 Entering Extended Passive Mode (|||{port}|)\r\n"};
        replies["PASV"] = {"227 Entering Passive Mode ({pasv}).\r\n"};
    }

    quint16 port() const { return m_server.serverPort(); }

    // The script.
    QByteArray greeting = "220 Scripted FTP ready\r\n";
    // Sent again and again after the greeting, every `repeatEveryMs`, until the
    // client sends a command: a server that is never ready.
    QByteArray repeatedLine;
    int repeatEveryMs = 100;
    // Replies per command word, used in order; the last one repeats.
    QHash<QByteArray, QList<QByteArray>> replies;
    // Sent when the data connection has closed (after STOR).
    QByteArray afterData = "226 Transfer complete\r\n";
    // Sends the STOR reply and afterData in one write, before any data.
    bool storRepliesAtOnce = false;
    // The reply after the data waits for releaseFinalReply().
    bool holdFinalReply = false;
    // Sends every reply one byte at a time, each in a write of its own.
    bool dribble = false;
    // Commands (their word) that get no answer at all.
    QList<QByteArray> silentOn;
    // Commands (their word) on which the server closes the control connection
    // instead of answering.
    QList<QByteArray> closeOn;
    DataConnect dataConnect = DataConnect::OnStor;
    // The address a PASV reply names. The server listens on 127.0.0.1 whatever
    // it names, as a server behind NAT does.
    QHostAddress pasvNames = QHostAddress(QHostAddress::LocalHost);
    // While true the server reads nothing from the data connection.
    bool holdData = false;

    // What happened.
    QList<QByteArray> commands; // every command line, without its line break
    int controlConnections = 0;
    QByteArray stored;       // bytes of the last data connection
    int dataConnections = 0; // data connections that ended
    bool strangerRefused = false;
    QHostAddress portAddress; // from the last PORT
    quint16 portPort = 0;
    int passiveConnections = 0; // data connections made to the passive listener

    void closeControl() {
        if (m_control)
            m_control->disconnectFromHost();
    }
    void releaseFinalReply() {
        holdFinalReply = false;
        if (m_finalReplyHeld) {
            m_finalReplyHeld = false;
            send(afterData);
        }
    }
    void releaseData() {
        holdData = false;
        if (m_data)
            readData();
    }
    // Bytes received on the current data connection so far.
    qint64 dataSoFar() const { return m_received.size(); }

private:
    void listen() {
        connect(&m_repeat, &QTimer::timeout, this, [this] { send(repeatedLine); });
        connect(&m_passive, &QTcpServer::newConnection, this, [this] { takePassive(); });
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                if (m_control)
                    m_control->abort();
                m_control = s;
                m_pending.clear();
                ++controlConnections;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onCommandBytes(s); });
                send(greeting);
                if (!repeatedLine.isEmpty())
                    m_repeat.start(repeatEveryMs);
            }
        });
    }

    void send(const QByteArray& bytes) {
        if (!m_control || bytes.isEmpty())
            return;
        if (!dribble) {
            m_control->write(bytes);
            m_control->flush();
            return;
        }
        m_dribbleQueue += bytes;
        if (!m_dribbling) {
            m_dribbling = true;
            dribbleNext();
        }
    }
    void dribbleNext() {
        if (m_dribbleQueue.isEmpty() || !m_control) {
            m_dribbling = false;
            return;
        }
        m_control->write(m_dribbleQueue.left(1));
        m_control->flush();
        m_dribbleQueue.remove(0, 1);
        QTimer::singleShot(1, this, [this] { dribbleNext(); });
    }

    QByteArray reply(const QByteArray& verb) {
        QList<QByteArray>& queue = replies[verb];
        if (queue.isEmpty())
            return "502 Command not implemented\r\n";
        return queue.size() > 1 ? queue.takeFirst() : queue.first();
    }

    void onCommandBytes(QTcpSocket* s) {
        if (s != m_control)
            return;
        m_pending += s->readAll();
        for (qsizetype lf; (lf = m_pending.indexOf('\n')) >= 0;) {
            QByteArray line = m_pending.left(lf + 1);
            m_pending.remove(0, lf + 1);
            line.chop(line.endsWith("\r\n") ? 2 : 1);
            onCommand(line);
        }
    }

    void onCommand(const QByteArray& line) {
        m_repeat.stop();
        commands << line;
        const qsizetype blank = line.indexOf(' ');
        const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
        if (closeOn.contains(verb)) {
            closeControl();
            return;
        }
        if (silentOn.contains(verb))
            return;
        const QByteArray answer = reply(verb);
        if (verb == "PORT") {
            m_passiveArmed = false;
            const QList<QByteArray> n = line.mid(5).split(',');
            if (n.size() == 6) {
                portAddress =
                    QHostAddress(QString::fromLatin1(n[0] + '.' + n[1] + '.' + n[2] + '.' + n[3]));
                portPort = quint16(n[4].toInt() * 256 + n[5].toInt());
            }
            send(answer);
            if (dataConnect == DataConnect::OnPort)
                openData();
            return;
        }
        if (verb == "EPSV" || verb == "PASV") {
            send(passive(answer));
            return;
        }
        if (verb == "STOR") {
            if (storRepliesAtOnce) {
                send(answer + afterData);
                m_afterDataSent = true;
            } else {
                send(answer);
                m_afterDataSent = false;
            }
            if (answer.startsWith('1') && !std::exchange(m_passiveArmed, false) &&
                (dataConnect == DataConnect::OnStor || dataConnect == DataConnect::StrangerFirst))
                openData();
            return;
        }
        send(answer);
        if (verb == "QUIT")
            closeControl();
    }

    // Listens for the client's data connection and fills the reply's port.
    QByteArray passive(QByteArray answer) {
        if (!answer.contains("{port}") && !answer.contains("{pasv}"))
            return answer;
        m_passive.close();
        m_passive.listen(QHostAddress::LocalHost, 0);
        m_passiveArmed = true;
        const quint16 port = m_passive.serverPort();
        const quint32 ip = pasvNames.toIPv4Address();
        const QByteArray pasv =
            QByteArray::number(ip >> 24) + ',' + QByteArray::number((ip >> 16) & 0xff) + ',' +
            QByteArray::number((ip >> 8) & 0xff) + ',' + QByteArray::number(ip & 0xff) + ',' +
            QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 0xff);
        return answer.replace("{port}", QByteArray::number(port)).replace("{pasv}", pasv);
    }

    void takePassive() {
        while (QTcpSocket* s = m_passive.nextPendingConnection()) {
            ++passiveConnections;
            m_passive.close();
            s->setParent(this);
            adoptData(s);
        }
    }

    void openData() {
        if (dataConnect == DataConnect::StrangerFirst && !m_strangerTried) {
            m_strangerTried = true;
            auto* stranger = new QTcpSocket(this);
            stranger->bind(QHostAddress("127.0.0.2"));
            connect(stranger, &QTcpSocket::disconnected, this, [this, stranger] {
                strangerRefused = true;
                stranger->deleteLater();
                openData();
            });
            stranger->connectToHost(portAddress, portPort);
            return;
        }
        auto* d = new QTcpSocket(this);
        adoptData(d);
        d->connectToHost(portAddress, portPort);
    }

    void adoptData(QTcpSocket* d) {
        m_received.clear();
        m_data = d;
        // Held data must stay in the system's buffers, so the sender feels it.
        d->setReadBufferSize(256 * 1024);
        connect(d, &QTcpSocket::readyRead, this, [this] { readData(); });
        connect(d, &QTcpSocket::disconnected, this, [this, d] {
            if (d != m_data)
                return;
            readData(true);
            stored = m_received;
            ++dataConnections;
            if (!m_afterDataSent) {
                if (holdFinalReply)
                    m_finalReplyHeld = true;
                else
                    send(afterData);
            }
            m_afterDataSent = true;
            d->deleteLater();
        });
        if (d->bytesAvailable() > 0)
            readData();
    }

    void readData(bool all = false) {
        if (m_data && (all || !holdData))
            m_received += m_data->readAll();
    }

    QTcpServer m_server;
    QTcpServer m_passive;
    QPointer<QTcpSocket> m_control;
    QPointer<QTcpSocket> m_data;
    QByteArray m_pending;
    QByteArray m_received;
    QByteArray m_dribbleQueue;
    bool m_dribbling = false;
    bool m_afterDataSent = false;
    bool m_strangerTried = false;
    bool m_passiveArmed = false; // the next STOR's data comes to the passive listener
    bool m_finalReplyHeld = false;
    QTimer m_repeat;
};

} // namespace taviro::test
