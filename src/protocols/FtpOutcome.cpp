/*
 * Maps each FTP step and socket status to the exception kind and message the user reads. The table
 * is searched by lookUpOutcome with the step, the status, whether the user cancelled, the system's
 * error text and any details, and raiseOutcome throws what it finds. Rows for R::SystemError carry
 * no text of their own. For Accept and DataHandshake, a Cancelled status raises SockError rather
 * than AbortError.
 */
#include "FtpOutcome.h"

#include "SockOutcome.h"

namespace taviro {

namespace {

using S = SockStatus;
using R = Raise;
using F = FtpStep;

// Shared by the Cancelled rows of Connect, Reply and Handshake.
const char* const Aborted = "The command was aborted; the connection was closed";

// Cancelled rows are the user's Abort; a quit shows nothing wherever it comes.
const OutcomeRow<FtpStep> FtpOutcomes[] = {
    {F::Connect, S::TimedOut, R::SockError, "Connection Timed out"},
    {F::Connect, S::Cancelled, R::AbortError, Aborted},
    {F::Connect, S::Error, R::SockError, "Connection Failed"},

    {F::Reply, S::TimedOut, R::SockError, "Timed out waiting for the server's reply"},
    {F::Reply, S::Overdue, R::SockError, "Timed out waiting for the server's reply"},
    {F::Reply, S::Cancelled, R::AbortError, Aborted},
    {F::Reply, S::TooLong, R::SockError,
     "The server's reply is too long (over 64 KiB); the connection was closed"},
    {F::Reply, S::Error, R::SystemError, nullptr},

    {F::Accept, S::Cancelled, R::SockError, "Accepting Canceled"},
    {F::Accept, S::TimedOut, R::SockError, "Timed out waiting for the server's data connection"},
    {F::Accept, S::Error, R::SockError, "Error creating Data Connection"},

    // %1: where the client tried to go, %2: the system's word on it.
    {F::DataConnect, S::TimedOut, R::SockError,
     "Timed out making the passive data connection to %1"},
    {F::DataConnect, S::Error, R::SockError, "Cannot make the passive data connection to %1 (%2)"},

    {F::Handshake, S::TimedOut, R::SockError, "Timed out making the secure connection to %1"},
    {F::Handshake, S::Cancelled, R::AbortError, Aborted},
    {F::Handshake, S::Error, R::SockError, "The secure connection to %1 failed: %2"},

    {F::DataHandshake, S::TimedOut, R::SockError, "Timed out securing the data connection"},
    {F::DataHandshake, S::Cancelled, R::SockError, "Accepting Canceled"},
    {F::DataHandshake, S::Untrusted, R::SockError,
     "The data connection showed a certificate that is not trusted"},
    {F::DataHandshake, S::Error, R::SockError, "The secure data connection failed: %1"},

    {F::Send, S::Cancelled, R::AbortError, "Socket send aborted"},
    {F::Send, S::TimedOut, R::SockError, "Timed out sending the file"},
    {F::Send, S::Error, R::SystemError, nullptr},

    {F::Close, S::TimedOut, R::SockError, "Timed out sending the file"},
    {F::Close, S::Error, R::SystemError, nullptr},
};

} // namespace

void raiseFtpOutcome(FtpStep step, SockStatus status, bool cancelledByUser,
                     const QString& systemError, const QStringList& details) {
    // The header declares this [[noreturn]]. FtpControl::fail, itself [[noreturn]], calls it as
    // its last step after dropping the connection, and relies on it never coming back.
    raiseOutcome(lookUpOutcome(FtpOutcomes, step, status, cancelledByUser, systemError, details));
}

} // namespace taviro
