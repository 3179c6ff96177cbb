#pragma once

#include "Socket.h"

#include <QString>
#include <QStringList>

namespace taviro {

// How a client tells the user that a wait of the socket layer did not end Ok.
enum class Raise {
    Silent,      // the silent abort: nothing to show
    SockError,   // ESockError with the row's text
    AbortError,  // EAbortError, the kind for a read or send that ran out or was stopped
    SystemError, // ESockError with the system's error text
};

// One row of a client's table: what a wait at `step` that ended with `status`
// tells the user. A row with the status Error stands for every outcome of its
// step that has no row of its own. The text may hold %1, %2, ... for details
// the caller gives.
template <class Step> struct OutcomeRow {
    Step step;
    SockStatus status;
    Raise raise;
    const char* text;
};

// What the user reads, and the exception that carries it.
struct OutcomeText {
    Raise raise;
    QString text;
};
[[noreturn]] void raiseOutcome(const OutcomeText& outcome);

// Looks `step` and `status` up in `table`. A wait cancelled while the user did
// not ask for it (the application is quitting) always shows nothing.
template <class Step, std::size_t N>
OutcomeText lookUpOutcome(const OutcomeRow<Step> (&table)[N], Step step, SockStatus status,
                          bool cancelledByUser, const QString& systemError,
                          const QStringList& details = {}) {
    if (status == SockStatus::Cancelled && !cancelledByUser)
        return {Raise::Silent, {}};
    const OutcomeRow<Step>* found = nullptr;
    for (const OutcomeRow<Step>& row : table) {
        if (row.step != step)
            continue;
        if (row.status == status) {
            found = &row;
            break;
        }
        if (row.status == SockStatus::Error)
            found = &row;
    }
    if (!found || found->raise == Raise::SystemError)
        return {Raise::SystemError, systemError};
    QString text = QString::fromUtf8(found->text);
    for (const QString& detail : details)
        text = text.arg(detail);
    return {found->raise, text};
}

} // namespace taviro
