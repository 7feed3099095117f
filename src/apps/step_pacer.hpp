#pragma once
// How fast one job's progress reaches the page. An engine may print progress lines far faster than a
// page can draw them (hundreds of thousands in a run); each would be one event the page must take in
// before it sees anything else. Within one phase, the pacer lets through at most one step per gap
// (about 20 a second) and holds back only the newest of the others, which goes out once the gap has
// passed: a step of the same phase as the one before it folds into the newer one. A step of another
// phase is never held: it goes out at once, after the step still held of the phase before it, so the
// page sees every phase the engine went through, in the engine's order, even a phase that comes back
// after another. Whatever is held goes out before the job's answer. Pure: the clock is handed in, and
// the caller sends the steps and keeps the appointments it is given.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/install_progress.hpp"

namespace quib::apps {

class StepPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kGap{50};

    // What to do now: send the steps of `send` in their order, and when `wake_at` is given, call
    // `wake` at that time. At most one wake-up is asked for at a time.
    struct Pace {
        std::vector<InstallStep> send;
        std::optional<Clock::time_point> wake_at;
    };

    explicit StepPacer(std::function<Clock::time_point()> now = [] { return Clock::now(); });

    // A new step from the engine.
    Pace offer(InstallStep step);
    // The wake-up asked for has come: the held step, once its gap has passed.
    Pace wake();
    // The job has ended: the held step, if any, whatever the time, so the last step reaches the page
    // before the job's answer.
    std::optional<InstallStep> finish();

private:
    Pace ask_wake();

    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> last_sent_;
    std::optional<std::string> last_phase_;   // of the newest step offered, sent or held
    std::optional<InstallStep> held_;
    bool wake_asked_ = false;
};

}  // namespace quib::apps
