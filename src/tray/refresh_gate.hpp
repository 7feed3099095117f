#pragma once
// One tray rebuild at a time, with at most one more waiting: a burst of refresh requests (a model
// watch that reports many changes at once, a page that stops a hundred apps) costs a few status
// runs, not one per request. A request that comes while a rebuild runs is folded into the waiting one,
// which starts only when the running one has ended, and a pause after that, so the last change is
// always followed by a status read after it.

#include <chrono>
#include <mutex>
#include <optional>

namespace quib::tray {

// How long a rebuild that waited holds back after the one before it ended, so that a burst of
// changes (a watch reporting thousands of lines over a few seconds) folds into a few rebuilds
// instead of one after another for as long as it lasts. A lone change is never held back.
inline constexpr std::chrono::milliseconds kFoldPause{200};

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

    // The running rebuild has ended. A pause: one waited, and the caller starts it once the pause is
    // over (it counts as running meanwhile). None: nothing waited.
    std::optional<std::chrono::milliseconds> finished() {
        std::scoped_lock lock(mutex_);
        if (waiting_) {
            waiting_ = false;
            return kFoldPause;
        }
        running_ = false;
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    bool running_ = false;
    bool waiting_ = false;
};

}  // namespace quib::tray
