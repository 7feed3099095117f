#pragma once
// Work that must not all run at once waits its turn: at most `places` turns are held at a time, and
// whoever asks while every place is taken waits, in the order they asked, for one to be given back.
// Nobody blocks: a turn is handed to a callback, at once when a place is free, else later on the
// thread that gives a place back. A burst of a thousand asks holds no thread while it waits.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quib::support {

class Turns {
    struct State;

public:
    // One held place. Giving it up (destroying it) hands the place to the next one waiting.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept = default;
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

        bool held() const { return state_ != nullptr; }

    private:
        friend class Turns;
        explicit Turn(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    using Go = std::move_only_function<void(Turn)>;

    explicit Turns(std::size_t places);
    Turns(const Turns&) = delete;
    Turns& operator=(const Turns&) = delete;

    // Calls `go` with a turn: here and now when a place is free and nobody waits, else on the thread
    // that frees a place for it. `go` must not wait for anything; what escapes it is dropped.
    void enter(Go go);

    std::size_t places() const;
    // Turns held and asks waiting, for tests and benchmarks.
    std::size_t held() const;
    std::size_t waiting() const;

private:
    static void hand_out(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

}  // namespace quib::support
