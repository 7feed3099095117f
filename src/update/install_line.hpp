#pragma once
// One launcher install at a time. A call that comes while one runs waits for it, without holding a
// thread, and runs after it when it failed. After a success nothing runs again: the launcher is
// restarting, and the calls stay unanswered until the process ends, as the pages expect.

#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quib::update {

template <class Call>
class InstallLine {
public:
    // Whether `call` may run now; otherwise it waits its turn.
    bool admit(const Call& call) {
        std::scoped_lock lock(mutex_);
        if (!busy_) return busy_ = true;
        waiting_.push_back(call);
        return false;
    }
    // The call that ran has failed: the next waiting call, which runs now, if any.
    std::optional<Call> next() {
        std::scoped_lock lock(mutex_);
        if (restarting_) return std::nullopt;
        if (waiting_.empty()) {
            busy_ = false;
            return std::nullopt;
        }
        Call call = std::move(waiting_.front());
        waiting_.pop_front();
        return call;
    }
    // The call that ran succeeded: it is kept, unanswered, and nothing runs after it.
    void finish_with_restart(const Call& call) {
        std::scoped_lock lock(mutex_);
        restarting_ = true;
        kept_.push_back(call);
    }

private:
    std::mutex mutex_;
    bool busy_ = false;
    bool restarting_ = false;
    std::deque<Call> waiting_;
    std::vector<Call> kept_;
};

}  // namespace quib::update
