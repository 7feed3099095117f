#include "apps/step_pacer.hpp"

#include <utility>

namespace quib::apps {

StepPacer::StepPacer(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

StepPacer::Pace StepPacer::send(InstallStep step, Clock::time_point now) {
    last_sent_ = now;
    if (!top_fraction_ || step.fraction > *top_fraction_) top_fraction_ = step.fraction;
    held_.reset();
    return Pace{std::move(step), std::nullopt};
}

StepPacer::Pace StepPacer::offer(InstallStep step) {
    const auto now = now_();
    const bool rises = !top_fraction_ || step.fraction > *top_fraction_;
    if (rises || !last_sent_ || now - *last_sent_ >= kGap) return send(std::move(step), now);
    // An older held step is dropped: the page would only draw it to replace it.
    held_ = std::move(step);
    if (wake_asked_) return {};
    wake_asked_ = true;
    return Pace{std::nullopt, *last_sent_ + kGap};
}

StepPacer::Pace StepPacer::wake() {
    wake_asked_ = false;
    if (!held_) return {};
    const auto now = now_();
    if (now - *last_sent_ >= kGap) return send(std::move(*held_), now);
    // A rising step went out since this wake-up was asked for: wait out its gap.
    wake_asked_ = true;
    return Pace{std::nullopt, *last_sent_ + kGap};
}

std::optional<InstallStep> StepPacer::finish() {
    if (!held_) return std::nullopt;
    return send(std::move(*held_), now_()).send;
}

}  // namespace quib::apps
