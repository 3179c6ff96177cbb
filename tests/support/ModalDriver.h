#pragma once

#include "TimerGuard.h"

#include <functional>
#include <memory>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QTimer>
#include <QWidget>

namespace taviro::test {

// Answers the next modal window of type T as a user would, once it is up. Call
// it before the code that opens the window and keep the guard until that code
// has returned; `act` runs inside the window's event loop. The window is looked
// for until `timeoutMs` of real time have passed, and never once the guard is
// gone.
template <class T> TimerGuard whenModal(std::function<void(T*)> act, int timeoutMs = 10000) {
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    const QDeadlineTimer deadline(timeoutMs);
    QObject::connect(t, &QTimer::timeout, t, [t, deadline, act = std::move(act)] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            t->stop();
            act(w);
            return;
        }
        if (deadline.hasExpired())
            t->stop();
    });
    t->start(10);
    return TimerGuard(std::move(timer));
}

// Closes `dialog` after `ms` should it still be open then, so that a dialog that
// ignores the user's answer fails its test instead of hanging it. The safety net
// belongs to the dialog's session: it ends when the dialog finishes or is
// destroyed, so it can never close a later test's dialog.
inline void rejectIfStillOpen(QDialog* dialog, int ms = 2000) {
    auto* timer = new QTimer(dialog);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer] {
        timer->deleteLater();
        if (dialog->isVisible())
            dialog->reject();
    });
    QObject::connect(dialog, &QDialog::finished, timer, [timer] {
        timer->stop();
        timer->deleteLater();
    });
    timer->start(ms);
}

} // namespace taviro::test
