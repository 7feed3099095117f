#include "support/turns.hpp"

#include <utility>

namespace quib::support {

struct Turns::State {
    explicit State(std::size_t most) : places(most == 0 ? 1 : most) {}
    mutable std::mutex mutex;
    const std::size_t places;
    std::size_t held = 0;
    std::deque<Go> waiting;
    // A thread is handing places to those waiting. A place given back meanwhile (by a callback that
    // gave up its turn at once, say) is taken up by that same loop, so handing out never recurses.
    bool handing = false;
};

Turns::Turn& Turns::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        Turn old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

Turns::Turn::~Turn() {
    if (!state_) return;
    auto state = std::move(state_);
    {
        std::scoped_lock lock(state->mutex);
        --state->held;
        if (state->handing || state->waiting.empty()) return;
        state->handing = true;
    }
    hand_out(state);
}

Turns::Turns(std::size_t places) : state_(std::make_shared<State>(places)) {}

void Turns::enter(Go go) {
    {
        std::scoped_lock lock(state_->mutex);
        if (state_->handing || !state_->waiting.empty() || state_->held >= state_->places) {
            state_->waiting.push_back(std::move(go));
            if (state_->handing || state_->held >= state_->places) return;
            state_->handing = true;
        } else {
            ++state_->held;
        }
    }
    if (go) {
        try {
            go(Turn(state_));
        } catch (...) {
            // The caller's own failure; its turn is back already.
        }
        return;
    }
    hand_out(state_);
}

void Turns::hand_out(const std::shared_ptr<State>& state) {
    for (;;) {
        Go next;
        {
            std::scoped_lock lock(state->mutex);
            if (state->waiting.empty() || state->held >= state->places) {
                state->handing = false;
                return;
            }
            next = std::move(state->waiting.front());
            state->waiting.pop_front();
            ++state->held;
        }
        try {
            next(Turn(state));
        } catch (...) {
            // As in enter: dropped, and its turn is back.
        }
    }
}

std::size_t Turns::places() const { return state_->places; }

std::size_t Turns::held() const {
    std::scoped_lock lock(state_->mutex);
    return state_->held;
}

std::size_t Turns::waiting() const {
    std::scoped_lock lock(state_->mutex);
    return state_->waiting.size();
}

}  // namespace quib::support
