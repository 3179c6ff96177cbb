#include "FtpActive.h"

#include "Exceptions.h"
#include "FtpControl.h"
#include "FtpDataAddress.h"

namespace taviro {

void FtpActiveChannel::prepare(FtpControl& control) {
    const QHostAddress local = control.localAddress();
    if (!m_listener.listen(local))
        throw ESockError(m_listener.errorText());
    control.send(QStringLiteral("PORT ") + PortArgument(local, m_listener.port()));
    const int code = control.readReply();
    if (code >= 301 && code <= 599)
        throw FTPException(control.replyText());
}

void FtpActiveChannel::open(FtpControl& control, TSocket& data, CancelFlag& cancel) {
    switch (m_listener.accept(data, control.peerAddress(), control.waitLimitMs, &cancel)) {
    case SockStatus::Ok:
        break;
    case SockStatus::Cancelled:
        if (!cancel.isSet())
            throw EAbort(); // the application is quitting
        throw ESockError(QStringLiteral("Accepting Canceled"));
    case SockStatus::TimedOut:
        throw ESockError(QStringLiteral("Timed out waiting for the server's data connection"));
    default:
        throw ESockError(QStringLiteral("Error creating Data Connection"));
    }
    m_listener.close();
}

} // namespace taviro
