#pragma once
// One answer fetched before the read that wants it has been made. At start the launcher asks the
// engine for what the main page reads first while WebKit is still starting, so the page finds the
// answers there, or on their way, when it asks; otherwise it would wait for WebKit and then for the
// engine, one after the other.
//
// The answer goes to one read, the first that claims it, and only while it still tells how things
// are: once something it may show has changed, or more than its life has passed since it came, it is
// not taken and the next read fetches its own. A read that claimed the fetch while it ran still gets
// its answer, whenever it comes and after a change: it was made before the change.
//
// Pure bookkeeping, no threads and no clock of its own: the caller runs the fetch, says what time it
// is, holds a lock around every call, and answers, outside the lock, the readers `claim` and
// `arrived` give back.

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace quib::core {

// How long after it came an early answer may still be taken. The page asks within a second or two of
// the start; an app started from the engine's command line meanwhile must not be missing from the
// page for longer than this.
inline constexpr std::chrono::milliseconds kEarlyAnswerLife{3000};

template <class Result, class Reader>
class EarlyAnswer {
public:
    using Time = std::chrono::steady_clock::time_point;

    explicit EarlyAnswer(std::chrono::milliseconds life = kEarlyAnswerLife) : life_(life) {}

    // The read gets no early answer and reads for itself; its reader comes back.
    struct ReadYourself {
        Reader reader;
    };
    // The read waits for the fetch in flight; `arrived` gives its reader back with the answer.
    struct Waits {};
    // The answer is there: the caller answers the reader with it.
    struct Ready {
        Reader reader;
        Result result;
    };
    using Claim = std::variant<ReadYourself, Waits, Ready>;

    // The fetch has started; nothing was fetched before it.
    void started() {
        if (state_ == State::idle) state_ = State::fetching;
    }

    // The first read that wants the answer, made at `now`, while the answer still holds.
    Claim claim(Reader reader, Time now) {
        expire(now);
        switch (state_) {
            case State::fetching:
                waiting_.emplace(std::move(reader));
                state_ = State::claimed;
                return Waits{};
            case State::kept: {
                state_ = State::gone;
                Ready ready{std::move(reader), std::move(*kept_)};
                kept_.reset();
                return ready;
            }
            default:
                return ReadYourself{std::move(reader)};
        }
    }

    // The fetch has ended at `now`: the read waiting for it, with its answer; or nothing, and the
    // answer is kept for the first read that claims it within its life (unless it was forgotten
    // meanwhile).
    std::optional<Ready> arrived(Result result, Time now) {
        if (state_ == State::claimed) {
            state_ = State::gone;
            Ready ready{std::move(*waiting_), std::move(result)};
            waiting_.reset();
            return ready;
        }
        if (state_ == State::fetching) {
            kept_.emplace(std::move(result));
            came_ = now;
            state_ = State::kept;
        }
        return std::nullopt;
    }

    // At `now`: an answer kept for longer than its life is let go, and no read takes it.
    void expire(Time now) {
        if (state_ == State::kept && now - came_ > life_) forget();
    }

    // Something the answer may show has changed: no read from now on takes it. A read already
    // waiting for the fetch keeps its claim.
    void forget() {
        kept_.reset();
        if (state_ != State::claimed) state_ = State::gone;
    }

private:
    enum class State { idle, fetching, claimed, kept, gone };

    std::chrono::milliseconds life_;
    State state_ = State::idle;
    std::optional<Reader> waiting_;
    std::optional<Result> kept_;
    Time came_{};
};

}  // namespace quib::core
