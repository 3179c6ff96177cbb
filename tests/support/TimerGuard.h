#pragma once

#include <functional>
#include <memory>
#include <QTimer>

namespace taviro::test {

// Holds a test's helper timer and stops and frees it when the scope holding
// the guard ends. A helper's action refers to the test's locals; left running,
// it could fire in a later test (a loaded machine delays everything) and write
// through references into a stack frame that is gone. Keep the guard alive for
// as long as the action may run, and no longer:
//
//     const auto answer = whenModal<QMessageBox>([&](QMessageBox* box) { ... });
//     trigger(form, "FileNewItem");
class [[nodiscard]] TimerGuard {
public:
    TimerGuard() = default;
    explicit TimerGuard(std::unique_ptr<QTimer> timer) : m_timer(std::move(timer)) {}
    TimerGuard(TimerGuard&&) noexcept = default;
    TimerGuard& operator=(TimerGuard&&) noexcept = default;
    TimerGuard(const TimerGuard&) = delete;
    TimerGuard& operator=(const TimerGuard&) = delete;
    ~TimerGuard() = default; // deleting the timer stops it

private:
    std::unique_ptr<QTimer> m_timer;
};

// Runs `action` once, `ms` from now, from inside whatever wait is running then
// (a button pressed during a transfer), unless the guard has gone first. The
// timer is a precise one: Qt may shift a coarse timer by a few percent, enough
// to swap two actions due 50 ms apart.
inline TimerGuard runAfter(int ms, std::function<void()> action) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(action));
    timer->start(ms);
    return TimerGuard(std::move(timer));
}

} // namespace taviro::test
