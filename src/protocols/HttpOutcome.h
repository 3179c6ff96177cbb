#pragma once

#include "Socket.h"

#include <QStringList>

namespace taviro {

// The waits of the HTTP client whose outcome the user may read about.
enum class HttpStep {
    Connect,   // the connection to the server
    Handshake, // TLS on that connection; %1: the host, %2: what failed
    Send,      // the request
    Header,    // the status line and the header lines
    Body,      // the body
    Whole,     // the bound on the whole request, whichever wait reached it
};

// Raises what the user reads when a wait at `step` ended with `status` (not Ok).
[[noreturn]] void raiseHttpOutcome(HttpStep step, SockStatus status, bool cancelledByUser,
                                   const QString& systemError, const QStringList& details = {});

} // namespace taviro
