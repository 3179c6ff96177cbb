#pragma once

#include "Application.h"

#include <utility>

namespace taviro {

// While one of these lives, no command starts, whatever asks for it: a menu, a
// shortcut, a screen reader, a dialog's button. A page being loaded holds them:
// a command would act on a document about to be replaced, and one that waits
// for an answer would wait on input the load holds, so that neither ended.
class CommandHold {
public:
    CommandHold() { ++depth(); }
    ~CommandHold() { --depth(); }
    CommandHold(const CommandHold&) = delete;
    CommandHold& operator=(const CommandHold&) = delete;
    static bool active() { return depth() > 0; }

private:
    static int& depth() {
        static int held = 0;
        return held;
    }
};

// Runs a command or event handler so that no exception crosses a Qt frame: what
// escapes goes to the application's default error display.
template <class F> void runGuarded(F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (...) {
        Application().HandleException(std::current_exception());
    }
}

// The same, as a slot: connect(action, &QAction::triggered, this, guarded(...)).
// A command given while commands are held is dropped.
template <class F> auto guarded(F f) {
    return [f = std::move(f)]() {
        if (!CommandHold::active())
            runGuarded(f);
    };
}

} // namespace taviro
