#include "platform/serial_lane.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace quib::platform {

struct SerialLane::State {
    std::mutex mutex;
    std::deque<Work> waiting;
    bool draining = false;   // a pool job is taking the waiting jobs in turn
};

// Runs the waiting jobs until none is left; a job posted meanwhile is taken by the same drain.
void SerialLane::drain(const std::shared_ptr<State>& state) {
    for (;;) {
        Work job;
        {
            std::scoped_lock lock(state->mutex);
            if (state->waiting.empty()) {
                state->draining = false;
                return;
            }
            job = std::move(state->waiting.front());
            state->waiting.pop_front();
        }
        try {
            job();
        } catch (...) {
            // One failed job does not stop the lane.
        }
    }
}

SerialLane::SerialLane(Runtime& runtime) : runtime_(runtime), state_(std::make_shared<State>()) {}

void SerialLane::post(Work job) {
    {
        std::scoped_lock lock(state_->mutex);
        state_->waiting.push_back(std::move(job));
        if (state_->draining) return;
        state_->draining = true;
    }
    runtime_.post_blocking([state = state_] { drain(state); });
}

}  // namespace quib::platform
