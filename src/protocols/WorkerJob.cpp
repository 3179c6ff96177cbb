#include "WorkerJob.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <thread>

namespace taviro {

namespace {
// How often the wait looks at the caller's flag, the job's progress and the
// clock: often enough that Abort feels immediate.
constexpr int TickMs = 50;
// Progress reaches the caller at most this often.
constexpr qint64 ReportIntervalMs = 200;
} // namespace

WorkerJob::End WorkerJob::run(const std::function<void()>& job, int stallMs, CancelFlag* cancel,
                              Stop stop, const std::function<void()>& breakOff,
                              const std::function<void(qint64)>& progress) {
    m_stop = false;
    m_honoured = false;
    m_reported = -1;
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    QEventLoop loop;
    QObject waker; // lives on this thread: the job's last word is delivered here

    std::thread worker([&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        QMetaObject::invokeMethod(
            &waker, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });

    End end = End::Done;
    bool stopping = false;
    auto stopJob = [&](End why) {
        if (stopping)
            return;
        stopping = true;
        end = why;
        m_stop = true;
        if (stop == Stop::BreakOff && breakOff)
            breakOff();
    };

    qint64 seenProgress = m_progress;
    qint64 lastReported = -1;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    QElapsedTimer sinceReport;
    sinceReport.start();
    auto report = [&](bool final) {
        const qint64 value = m_reported;
        // The first figure goes out at once: the bar moves as soon as bytes do.
        if (progress && value >= 0 && value != lastReported &&
            (final || lastReported < 0 || sinceReport.elapsed() >= ReportIntervalMs)) {
            lastReported = value;
            sinceReport.restart();
            progress(value);
        }
    };

    QTimer tick;
    tick.setInterval(TickMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (m_progress != seenProgress) {
            seenProgress = m_progress;
            sinceProgress.restart();
        }
        report(false);
        if (cancel && cancel->isSet())
            stopJob(End::Cancelled);
        else if (stallMs > 0 && sinceProgress.elapsed() > stallMs) {
            // A job stopping by itself may be stuck in the network: cut it.
            stopJob(End::TimedOut);
            if (breakOff && stop == Stop::Cooperative)
                breakOff();
        }
    });
    tick.start();

    // Only the job's last word quits this loop; a loop that ends before it
    // was ended by the application quitting, and a later exec() would return
    // at once: the job is cut short and awaited without the loop.
    loop.exec();
    if (!finished) {
        stopJob(End::Quitting);
        if (breakOff && stop == Stop::Cooperative)
            breakOff();
    }
    worker.join();
    if (end == End::Cancelled && stop == Stop::Cooperative && !m_honoured)
        end = End::Done;
    report(true);
    if (failure && end == End::Done)
        std::rethrow_exception(failure);
    return end;
}

} // namespace taviro
