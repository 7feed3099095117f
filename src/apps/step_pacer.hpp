#pragma once
// How fast one job's progress reaches the page. An engine may print progress lines far faster than a
// page can draw them (hundreds of thousands in a run); each would be one event the page must take in
// before it sees anything else. The pacer lets through at most one step per gap (about 20 a second)
// and holds back only the newest of the others, which goes out once the gap has passed, so the bar
// always comes to rest on the latest step. A step that reaches a fraction higher than any sent before
// goes out at once: the phases only ever rise, so that is at most one per phase of a job, and a quick
// plant still shows every phase it went through. Pure: the clock is handed in, and the caller sends
// the steps and keeps the appointments it is given.

#include <chrono>
#include <functional>
#include <optional>

#include "apps/install_progress.hpp"

namespace quib::apps {

class StepPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kGap{50};

    // What to do now: send `send` (when there is one), and when `wake_at` is given, call `wake` at
    // that time. At most one wake-up is asked for at a time.
    struct Pace {
        std::optional<InstallStep> send;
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
    Pace send(InstallStep step, Clock::time_point now);

    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> last_sent_;
    std::optional<double> top_fraction_;
    std::optional<InstallStep> held_;
    bool wake_asked_ = false;
};

}  // namespace quib::apps
