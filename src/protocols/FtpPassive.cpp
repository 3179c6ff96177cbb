/*
 * Sets up the passive-mode data connection in two calls. `prepare` asks the server for a port over
 * the control connection and connects to it before the transfer command is sent. `open` then hands
 * that already connected socket to the transfer. EPSV is tried first, and a 500 or 502 answer
 * falls back to PASV; only the port is taken from either reply, and the client always connects to
 * the control connection's peer address. A refusal code raises FTPException, a reply naming no
 * port raises ESockError, and a failed connect goes through raiseFtpOutcome.
 */
#include "FtpPassive.h"

#include "Exceptions.h"
#include "FtpControl.h"
#include "FtpDataAddress.h"
#include "FtpOutcome.h"

namespace taviro {

namespace {

// Codes 301 to 599 count as refusals, so 1xx, 2xx and 300 go on to parsing: 229 after EPSV or 227
// after PASV is read for a port, while 425 or 530 throws with the reply text.
bool refuses(int code) {
    return code >= 301 && code <= 599;
}

} // namespace

void FtpPassiveChannel::prepare(FtpControl& control) {
    control.send(QStringLiteral("EPSV"));
    int code = control.readReply();
    std::optional<quint16> port;
    if (code == 500 || code == 502) {
        // A server from before RFC 2428.
        control.send(QStringLiteral("PASV"));
        code = control.readReply();
        if (refuses(code))
            throw FTPException(control.replyText());
        if (const std::optional<PasvTarget> target = PasvReply(control.reply().firstLine()))
            port = target->port;
    } else {
        if (refuses(code))
            throw FTPException(control.replyText());
        port = EpsvPort(control.reply().firstLine());
    }
    if (!port)
        throw ESockError(QStringLiteral("The server's passive mode reply names no port: %1")
                             .arg(control.replyText().trimmed()));

    const QHostAddress server = control.peerAddress();
    // Set before connectTo, so the flag given to the constructor applies to this connection.
    m_socket.setTlsCapable(m_tls);
    const SockStatus status = m_socket.connectTo(server, *port, control.waitLimitMs);
    if (status != SockStatus::Ok) {
        const QString where = QStringLiteral("%1:%2").arg(server.toString()).arg(*port);
        // Reports the failure as the DataConnect step, with false for the user-cancel flag, and
        // passes "address:port" plus the socket's error text as details.
        raiseFtpOutcome(FtpStep::DataConnect, status, false, m_socket.errorText(),
                        {where, m_socket.errorText()});
    }
}

bool FtpPassiveChannel::open(FtpControl&, TSocket& data, CancelFlag& cancel) {
    // The connection stands since before the transfer command; an Abort given
    // meanwhile ends the upload here, as in active mode.
    if (cancel.isSet())
        throw ESockError(QStringLiteral("Accepting Canceled"));
    data.take(m_socket);
    return false;
}

} // namespace taviro
