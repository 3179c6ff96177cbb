#pragma once

#include "Socket.h"

#include <atomic>
#include <exception>
#include <functional>

namespace taviro {

// Runs a piece of blocking work (a library that only blocks, such as libssh's
// SFTP) on a thread of its own while the calling command waits with the event
// loop turning, as the socket layer's waits do: windows repaint, buttons
// respond, and a button pressed meanwhile runs inside the wait.
//
// The job reports progress by calling bump(); it reads stopRequested() where it
// can stop cleanly (between the blocks of a file). The wait ends only when the
// job has ended, so the job may use what the caller owns. When the caller's
// flag is set, the job has gone `stallMs` without progress, or the application
// is quitting, the job is asked to stop, and, unless it stops by itself
// (Stop::Cooperative), `breakOff` is called once to cut it short (shutting down
// the connection it blocks on).
class WorkerJob {
public:
    enum class Stop { Cooperative, BreakOff };
    enum class End { Done, Cancelled, TimedOut, Quitting };

    void bump() { m_progress.fetch_add(1, std::memory_order_relaxed); }
    bool stopRequested() const { return m_stop.load(std::memory_order_relaxed); }
    // The job stopped because it was asked to. A job that stops by itself and
    // ends without saying so ran its course: the stop came too late to count.
    void honourStop() { m_honoured = true; }

    // A figure the job updates and the wait hands to `progress` on the event
    // loop's thread, a few times a second.
    void setReported(qint64 value) {
        m_reported.store(value, std::memory_order_relaxed);
        bump();
    }

    // Runs `job` and returns how the wait ended. When the job ran its course,
    // an exception it raised is raised again here, on the caller's thread;
    // after a stop the caller tells the user why (what a job cut short
    // complains about is only the consequence).
    End run(const std::function<void()>& job, int stallMs, CancelFlag* cancel, Stop stop,
            const std::function<void()>& breakOff = {},
            const std::function<void(qint64)>& progress = {});

private:
    std::atomic<qint64> m_progress{0};
    std::atomic<qint64> m_reported{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_honoured{false};
};

} // namespace taviro
