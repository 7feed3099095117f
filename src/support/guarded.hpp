#pragma once
// A value with a lock of its own. Every access goes through `with`, which holds the lock only for
// the call, so no caller can forget to take it or keep it while calling out.

#include <mutex>
#include <utility>

namespace quib::support {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    template <class F>
    decltype(auto) with(F&& work) {
        std::scoped_lock lock(mutex_);
        return std::forward<F>(work)(value_);
    }
    template <class F>
    decltype(auto) with(F&& work) const {
        std::scoped_lock lock(mutex_);
        return std::forward<F>(work)(value_);
    }
    T copy() const {
        std::scoped_lock lock(mutex_);
        return value_;
    }
    void replace(T value) {
        std::scoped_lock lock(mutex_);
        value_ = std::move(value);
    }
    // Moves the value out, leaving a default one.
    T take() {
        std::scoped_lock lock(mutex_);
        return std::exchange(value_, T{});
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace quib::support
