#include "FtpActive.h"

#include "Exceptions.h"
#include "FtpControl.h"
#include "FtpDataAddress.h"
#include "FtpOutcome.h"

namespace taviro {

void FtpActiveChannel::prepare(FtpControl& control) {
    const QHostAddress local = control.localAddress();
    if (!m_listener.listen(local, m_tls))
        throw ESockError(m_listener.errorText());
    control.send(QStringLiteral("PORT ") + PortArgument(local, m_listener.port()));
    const int code = control.readReply();
    if (code >= 301 && code <= 599)
        throw FTPException(control.replyText());
}

bool FtpActiveChannel::open(FtpControl& control, TSocket& data, CancelFlag& cancel) {
    // A server that cannot reach the client says so on the control connection
    // ("425 Cannot open data connection"), and will not try again: that is
    // watched for while waiting.
    bool finalReply = false;
    int preliminaries = 0;
    for (;;) {
        const SockStatus status =
            m_listener.accept(data, control.peerAddress(), control.waitLimitMs, &cancel,
                              finalReply ? nullptr : &control.socket());
        if (status == SockStatus::Ok)
            break;
        if (status != SockStatus::Interrupted)
            raiseFtpOutcome(FtpStep::Accept, status, cancel.isSet(), m_listener.errorText());
        const int code = control.readReply();
        if (code >= 400 && code <= 599)
            throw FTPException(control.replyText());
        // Another preliminary reply, or the final one ahead of the data.
        finalReply = code >= 200;
        if (!finalReply && ++preliminaries > control.maxPreliminaryReplies)
            throw ESockError(FtpControl::NeverReady);
    }
    m_listener.close();
    return finalReply;
}

} // namespace taviro
