#include "NMFTP.h"

#include "Exceptions.h"
#include "FtpDataChannel.h"
#include "FtpOutcome.h"

#include <QFile>
#include <QFileInfo>

namespace taviro {

namespace {

bool refuses(int code, int from) {
    return code >= from && code <= 599;
}

const QString NotAnFtpServer = QStringLiteral("The server did not answer as an FTP server");

// The TLS handshake stopped at a certificate the user has to judge.
struct UntrustedCertificate {};

} // namespace

// Marks the client busy for one operation, which Abort may end.
class TNMFTP::BusyScope {
public:
    explicit BusyScope(TNMFTP& client) : m_client(client) {
        if (client.m_busy)
            throw Exception(BusyMessage);
        client.m_busy = true;
        client.m_cancel.clear();
        client.m_control.waitLimitMs = client.WaitLimitMs;
        client.m_control.maxPreliminaryReplies = client.MaxPreliminaryReplies;
        client.m_control.cancel = &client.m_cancel;
    }
    ~BusyScope() {
        m_client.m_busy = false;
        m_client.m_control.cancel = nullptr;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    TNMFTP& m_client;
};

TNMFTP::TNMFTP(QObject* parent) : QObject(parent) {}

TNMFTP::~TNMFTP() = default;

bool TNMFTP::Connected() const {
    return m_connected && m_control.isOpen();
}

void TNMFTP::dropConnection() {
    m_control.drop();
    m_connected = false;
}

void TNMFTP::requireConnected() {
    // A server that closed the control connection since the last command has
    // ended the session.
    if (!Connected()) {
        dropConnection();
        throw Exception(QStringLiteral("Not Connected"));
    }
}

void TNMFTP::quitAfterRefusal() {
    try {
        m_control.cancel = nullptr;
        m_control.throwAwayUnread();
        m_control.send(QStringLiteral("QUIT"));
        m_control.readReply();
        m_control.close();
    } catch (const Exception&) {
        // The refusal is what the user needs to see.
    }
    dropConnection();
}

void TNMFTP::Connect() {
    BusyScope busy(*this);
    if (Connected())
        return;
    dropConnection();

    if (Port < 1 || Port > 65535)
        throw ESockError(QStringLiteral("Port %1 is not between 1 and 65535").arg(Port));
    FtpControl::refuseLineBreaks(UserID);
    FtpControl::refuseLineBreaks(Password);
    QHostAddress server;
    try {
        server = lookUpServer(Host, WaitLimitMs, &m_cancel);
    } catch (const EAbort&) {
        raiseFtpOutcome(FtpStep::Connect, SockStatus::Cancelled, m_cancel.isSet(), {});
    }

    m_tls = TlsPeer{};
    m_tls.host = Host;
    m_tls.port = quint16(Port);
    m_tls.trust = Trust;
    for (;;) {
        m_control.socket().setTlsCapable(Tls == TlsMode::Explicit);
        if (const SockStatus status = m_control.connectTo(server, quint16(Port));
            status != SockStatus::Ok) {
            const QString systemError = m_control.socket().errorText();
            dropConnection();
            raiseFtpOutcome(FtpStep::Connect, status, m_cancel.isSet(), systemError);
        }
        if (logInOrAsk())
            return;
    }
}

// The log-in; false when the server's certificate needs the user's word first,
// which was then given (a Cancel raises), so the connection is made again.
bool TNMFTP::logInOrAsk() {
    try {
        logIn();
        m_connected = true;
        return true;
    } catch (const UntrustedCertificate&) {
        dropConnection();
        m_tls.askUser();
        return false;
    } catch (const FTPException&) {
        quitAfterRefusal();
        throw;
    } catch (const ESockError&) {
        dropConnection();
        throw;
    } catch (const EAbort&) {
        dropConnection();
        throw;
    } catch (const Exception&) {
        // A name the server cannot take: nothing was sent that needs undoing.
        quitAfterRefusal();
        throw;
    } catch (...) {
        dropConnection();
        throw;
    }
}

void TNMFTP::secureControl() {
    m_control.send(QStringLiteral("AUTH TLS"));
    // Only "234" opens TLS; anything else ends the Connect, never a log-in in
    // clear text.
    if (m_control.readReply() != 234)
        throw FTPException(m_control.replyText());
    const SockStatus status = m_control.socket().startTls(m_tls, WaitLimitMs, &m_cancel);
    if (status == SockStatus::Untrusted)
        throw UntrustedCertificate{};
    if (status != SockStatus::Ok) {
        const QString systemError = m_control.socket().errorText();
        raiseFtpOutcome(FtpStep::Handshake, status, m_cancel.isSet(), systemError,
                        {Host, systemError});
    }
}

// The data connection continues the control connection's TLS session: servers
// refuse a data connection that starts one of its own, since anyone could
// have made it.
void TNMFTP::secureData(TSocket& data) {
    TlsPeer peer = m_tls;
    peer.sessionTicket = m_control.socket().tlsSessionTicket();
    const SockStatus status = data.startTls(peer, WaitLimitMs, &m_cancel);
    if (status != SockStatus::Ok)
        raiseFtpOutcome(FtpStep::DataHandshake, status, m_cancel.isSet(), data.errorText(),
                        {data.errorText()});
}

void TNMFTP::logIn() {
    {
        // The greeting, after any number of "120 ready in a while" up to the
        // bound, all within one wait limit.
        const QDeadlineTimer ready = WaitLimitMs > 0 ? QDeadlineTimer(WaitLimitMs) : noDeadline();
        int code = m_control.readReply(ready);
        for (int preliminaries = 0; code >= 100 && code <= 199; ++preliminaries) {
            if (preliminaries == MaxPreliminaryReplies)
                throw ESockError(FtpControl::NeverReady);
            code = m_control.readReply(ready);
        }
        // Some other server listens on the port (an SSH server greets with
        // "SSH-2.0-..."): there is nobody to log in to, and nothing to say to it.
        if (!m_control.reply().hasReplyCode())
            throw ESockError(NotAnFtpServer);
        if (refuses(code, 400))
            throw FTPException(m_control.replyText());
    }
    if (Tls == TlsMode::Explicit)
        secureControl();
    m_control.requireSendable(UserID, QStringLiteral("The login"));
    m_control.requireSendable(Password, QStringLiteral("The password"));
    {
        int code;
        m_control.send(QStringLiteral("USER ") + UserID);
        code = m_control.readReply();
        if (refuses(code, 401))
            throw FTPException(m_control.replyText());
        if (code == 331) {
            m_control.send(QStringLiteral("PASS ") + Password);
            code = m_control.readReply();
            if (refuses(code, 401))
                throw FTPException(m_control.replyText());
        }
    }
    if (Tls == TlsMode::Explicit) {
        // No buffer size over TLS, and the data protected: in that order.
        for (const QString& command : {QStringLiteral("PBSZ 0"), QStringLiteral("PROT P")}) {
            m_control.send(command);
            if (refuses(m_control.readReply(), 400))
                throw FTPException(m_control.replyText());
        }
    }
}

void TNMFTP::Disconnect() {
    BusyScope busy(*this);
    if (!Connected()) {
        dropConnection();
        return;
    }
    int code = 0;
    QString reply;
    try {
        m_control.throwAwayUnread();
        m_control.send(QStringLiteral("QUIT"));
        code = m_control.readReply();
        reply = m_control.replyText();
        m_control.close();
    } catch (const Exception&) {
        // The connection is gone, which is what was asked for.
        code = 0;
    }
    dropConnection();
    if (refuses(code, 301))
        throw FTPException(reply);
}

void TNMFTP::ChangeDir(const QString& directory) {
    BusyScope busy(*this);
    requireConnected();
    FtpControl::refuseLineBreaks(directory);
    m_control.throwAwayUnread();
    m_control.requireSendable(directory, QStringLiteral("The directory \"%1\"").arg(directory));
    m_control.send(QStringLiteral("CWD ") + directory);
    if (refuses(m_control.readReply(), 400))
        throw FTPException(m_control.replyText());
}

void TNMFTP::Upload(const QString& localFile, const QString& remoteName) {
    BusyScope busy(*this);
    requireConnected();
    // The commands of an upload run to their end; Abort acts on the data
    // connection and the sending.
    m_control.cancel = nullptr;
    m_control.throwAwayUnread();

    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file %1").arg(localFile));
    const QString name = remoteName.isEmpty() ? QFileInfo(localFile).fileName() : remoteName;
    FtpControl::refuseLineBreaks(name);
    m_control.requireSendable(name, QStringLiteral("The remote file name \"%1\"").arg(name));

    const bool tls = Tls == TlsMode::Explicit;
    const std::unique_ptr<FtpDataChannel> channel = makeDataChannel(Passive, tls);
    channel->prepare(m_control);

    m_control.send(QStringLiteral("STOR ") + name);
    if (refuses(m_control.readReply(), 301))
        throw FTPException(m_control.replyText());
    // The server now owes the transfer's final reply, whatever happens below.
    m_control.setReplyOwed(true);

    TSocket data;
    const bool answered = channel->open(m_control, data, m_cancel);
    if (tls)
        secureData(data);
    sendData(data, file);
    emit uploadSent();

    // The server's word on the transfer: the bytes went out, but a server that
    // could not keep them (a full disk, a quota) says so now.
    m_control.setReplyOwed(false);
    const int code = answered ? m_control.reply().code() : m_control.readReply();
    if (refuses(code, 400))
        throw FTPException(m_control.replyText());
    emit uploadDone();
}

void TNMFTP::sendData(TSocket& data, QFile& file) {
    const qint64 total = file.size();
    emit uploadProgress(0, total);
    const SockStatus sent = data.sendFile(file, WaitLimitMs, &m_cancel,
                                          [&](qint64 n) { emit uploadProgress(n, total); });
    if (sent != SockStatus::Ok)
        raiseFtpOutcome(FtpStep::Send, sent, m_cancel.isSet(), data.errorText());
    // An Abort from now on comes too late to matter.
    if (const SockStatus closed = data.close(WaitLimitMs); closed != SockStatus::Ok)
        raiseFtpOutcome(FtpStep::Close, closed, false, data.errorText());
}

void TNMFTP::Abort() {
    if (m_busy)
        m_cancel.set();
}

} // namespace taviro
