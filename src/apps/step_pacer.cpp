#include "apps/step_pacer.hpp"

#include <utility>

namespace quib::apps {

StepPacer::StepPacer(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

StepPacer::Pace StepPacer::ask_wake() {
    if (wake_asked_) return {};
    wake_asked_ = true;
    return Pace{{}, *last_sent_ + kGap};
}

StepPacer::Pace StepPacer::offer(InstallStep step) {
    const auto now = now_();
    const bool same_phase = last_phase_ == step.phase;
    last_phase_ = step.phase;
    Pace pace;
    if (same_phase) {
        if (last_sent_ && now - *last_sent_ < kGap) {
            // An older held step of this phase is dropped: the page would only draw it to replace it.
            held_ = std::move(step);
            return ask_wake();
        }
        // The gap has passed: this step is newer than any held one of its phase.
        held_.reset();
    } else if (held_) {
        // The newest step of the phase before goes first, so nothing of it is lost or overtaken.
        pace.send.push_back(std::move(*held_));
        held_.reset();
    }
    pace.send.push_back(std::move(step));
    last_sent_ = now;
    return pace;
}

StepPacer::Pace StepPacer::wake() {
    wake_asked_ = false;
    if (!held_) return {};
    const auto now = now_();
    // A step of another phase went out since this wake-up was asked for: wait out its gap.
    if (now - *last_sent_ < kGap) return ask_wake();
    Pace pace;
    pace.send.push_back(std::move(*held_));
    held_.reset();
    last_sent_ = now;
    return pace;
}

std::optional<InstallStep> StepPacer::finish() {
    if (!held_) return std::nullopt;
    auto last = std::move(held_);
    held_.reset();
    last_sent_ = now_();
    return last;
}

}  // namespace quib::apps
