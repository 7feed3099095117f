#pragma once
// A single-use channel between a reader thread and the run that waits for it. The sender sends at most
// once; the receiver waits a bounded time. A sender that goes without sending, or a receiver that
// has gone, simply means nothing arrives: neither side ever blocks on the other.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quib::engine {

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {
template <class T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<T> value;
    bool sender_gone = false;
};
}  // namespace detail

template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&&) noexcept = default;
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() { finish(std::nullopt); }

    void send(T value) { finish(std::move(value)); }

private:
    void finish(std::optional<T> value) {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (value) state_->value = std::move(value);
            state_->sender_gone = true;
        }
        state_->arrived.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

    // The value, or nothing when it has not come within `timeout` or its sender went without it.
    std::optional<T> receive_for(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(state_->mutex);
        state_->arrived.wait_for(lock, timeout, [&] { return state_->sender_gone; });
        return std::exchange(state_->value, std::nullopt);
    }

private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot_channel() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace quib::engine
