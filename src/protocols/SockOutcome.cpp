/*
 * Throws the exception that a looked-up outcome calls for, so a caller never gets control back.
 */
#include "SockOutcome.h"

#include "Exceptions.h"

namespace taviro {

void raiseOutcome(const OutcomeText& outcome) {
    switch (outcome.raise) {
    case Raise::Silent:
        throw EAbort();
    case Raise::AbortError:
        throw EAbortError(outcome.text);
    case Raise::SockError:
    // Both end as ESockError; for SystemError, lookUpOutcome has already set the text to the
    // system's error text.
    case Raise::SystemError:
        break;
    }
    throw ESockError(outcome.text);
}

} // namespace taviro
