#pragma once
// One tray rebuild at a time, with at most one more waiting: a burst of refresh requests (a model
// watch that reports many changes at once, a page that stops a hundred apps) costs a few status
// runs, not one per request. A request that comes while a rebuild runs is folded into the waiting one,
// which starts only when the running one has ended, so the last change is always followed by a
// status read after it.

#include <mutex>

namespace quib::tray {

class RefreshGate {
public:
    // A refresh is asked for. True: nothing runs, so the caller starts a rebuild now. False: one
    // runs already; one more follows it.
    bool request() {
        std::scoped_lock lock(mutex_);
        if (!running_) {
            running_ = true;
            return true;
        }
        waiting_ = true;
        return false;
    }

    // The running rebuild has ended. True: one waited, and the caller starts it now.
    bool finished() {
        std::scoped_lock lock(mutex_);
        if (waiting_) {
            waiting_ = false;
            return true;
        }
        running_ = false;
        return false;
    }

private:
    std::mutex mutex_;
    bool running_ = false;
    bool waiting_ = false;
};

}  // namespace quib::tray
