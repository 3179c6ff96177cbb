#pragma once

#include "Socket.h"

#include <QStringList>

namespace taviro {

// The waits of the FTP client whose outcome the user may read about.
enum class FtpStep {
    Connect,       // the control connection
    Reply,         // a command and its reply on the control connection
    Accept,        // active mode: the server's data connection
    DataConnect,   // passive mode: the connection to the server's data port
    Handshake,     // TLS on the control connection; %1: the host, %2: what failed
    DataHandshake, // TLS on the data connection; %1: what failed
    Send,          // the file over the data connection
    Close,         // the data connection's orderly end
};

// Raises what the user reads when a wait at `step` ended with `status` (not Ok).
[[noreturn]] void raiseFtpOutcome(FtpStep step, SockStatus status, bool cancelledByUser,
                                  const QString& systemError, const QStringList& details = {});

} // namespace taviro
