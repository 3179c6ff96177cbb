/*
 * Maps each failure of an HTTP request, named by the step it happened in and the socket status, to
 * the exception that reports it. Each table row pairs a step and a status with a kind of raise and
 * a message. `raiseHttpOutcome` looks the pair up through `lookUpOutcome`, together with the
 * user-cancel flag, the system error text and the details, and `raiseOutcome` throws the result.
 * SystemError rows have a null message: they carry no text of their own.
 */
#include "HttpOutcome.h"

#include "SockOutcome.h"

namespace taviro {

namespace {

using S = SockStatus;
using R = Raise;
using H = HttpStep;

// Shared by the Send, Header and Body rows for PeerClosed.
const char* const EndedEarly = "The server closed the connection before its answer was complete";

const char* const Cancelled = "The request was cancelled";

// Cancelled rows are the user's Cancel; a quit shows nothing wherever it comes.
// %1: the limit's own message, or the bound in seconds.
const OutcomeRow<HttpStep> HttpOutcomes[] = {
    {H::Connect, S::TimedOut, R::SockError, "Connection Timed out"},
    {H::Connect, S::Failed, R::SockError, "Connection Failed"},
    {H::Connect, S::Cancelled, R::AbortError, Cancelled},
    {H::Connect, S::Error, R::SystemError, nullptr},

    {H::Handshake, S::TimedOut, R::SockError, "Timed out making the secure connection to %1"},
    {H::Handshake, S::Cancelled, R::AbortError, Cancelled},
    {H::Handshake, S::Error, R::SockError, "The secure connection to %1 failed: %2"},

    {H::Send, S::TimedOut, R::AbortError, "Socket send aborted"},
    {H::Send, S::PeerClosed, R::SockError, EndedEarly},
    {H::Send, S::Cancelled, R::AbortError, Cancelled},
    {H::Send, S::Error, R::SystemError, nullptr},

    {H::Header, S::TimedOut, R::AbortError, "Socket readln aborted"},
    {H::Header, S::Overdue, R::AbortError,
     "The server did not send the whole header of its answer within %1 seconds"},
    {H::Header, S::PeerClosed, R::SockError, EndedEarly},
    {H::Header, S::TooLong, R::SockError, "%1"},
    {H::Header, S::Cancelled, R::AbortError, Cancelled},
    {H::Header, S::Error, R::SystemError, nullptr},

    {H::Body, S::TimedOut, R::AbortError, "Socket capture aborted"},
    {H::Body, S::PeerClosed, R::SockError, EndedEarly},
    {H::Body, S::TooLong, R::SockError, "%1"},
    {H::Body, S::Cancelled, R::AbortError, Cancelled},
    {H::Body, S::Error, R::SystemError, nullptr},

    {H::Whole, S::Overdue, R::AbortError,
     "The server did not send its whole answer within %1 seconds"},
};

} // namespace

// The table gives a TooLong row only to Header and Body, an Overdue row only to Header and Whole,
// and a Failed row only to Connect; Whole has no other row.
void raiseHttpOutcome(HttpStep step, SockStatus status, bool cancelledByUser,
                      const QString& systemError, const QStringList& details) {
    raiseOutcome(lookUpOutcome(HttpOutcomes, step, status, cancelledByUser, systemError, details));
}

} // namespace taviro
