#include "FtpActive.h"

#include "Exceptions.h"
#include "FtpControl.h"
#include "FtpDataAddress.h"
#include "FtpOutcome.h"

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
    const SockStatus status =
        m_listener.accept(data, control.peerAddress(), control.waitLimitMs, &cancel);
    if (status != SockStatus::Ok)
        raiseFtpOutcome(FtpStep::Accept, status, cancel.isSet(), m_listener.errorText());
    m_listener.close();
}

} // namespace taviro
