#include "apps/app_jobs.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "apps/install_progress.hpp"
#include "apps/step_pacer.hpp"
#include "engine/outcome.hpp"
#include "engine/runner.hpp"
#include "platform/app.hpp"

namespace quib::apps {

namespace {

// One job's progress on its way to the page: the pacer and the sending, under one lock, so the steps
// go out in the order the pacer lets them, whichever thread (the reader, a wake-up, the job) sends.
class PacedSteps : public std::enable_shared_from_this<PacedSteps> {
public:
    explicit PacedSteps(platform::App& app) : app_(app) {}

    void offer(InstallStep step) {
        std::scoped_lock lock(mutex_);
        follow(pacer_.offer(std::move(step)));
    }
    void finish() {
        std::scoped_lock lock(mutex_);
        if (auto last = pacer_.finish()) send(*last);
    }

private:
    void wake() {
        std::scoped_lock lock(mutex_);
        follow(pacer_.wake());
    }
    void follow(StepPacer::Pace pace) {
        for (const auto& step : pace.send) send(step);
        if (!pace.wake_at) return;
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*pace.wake_at - StepPacer::Clock::now());
        // The wake-up keeps this alive until it has run, after the job if need be.
        app_.runtime().after(std::max(delay, std::chrono::milliseconds(0)), [self = shared_from_this()] { self->wake(); });
    }
    void send(const InstallStep& step) {
        try {
            app_.emit("install:step", install_step_json(step));
        } catch (...) {
            // A lost event costs the page one step of its bar; the reading goes on.
        }
    }

    platform::App& app_;
    std::mutex mutex_;
    StepPacer pacer_;
};

}  // namespace

core::Outcome<nlohmann::json> install_job(engine::EngineConfig config, platform::App& app, engine::EngineVerb verb,
                                          std::string id) {
    auto steps = std::make_shared<PacedSteps>(app);
    engine::RunExtras extras;
    // Runs on the reader thread while the run lasts; it owns its copies all the same. The phase and
    // the size are read off the line as the engine wrote it; the line itself reaches the page with the
    // key hidden.
    extras.on_error_line = [steps, id](std::string_view line, const engine::KeyMask& key_mask) {
        if (auto step = read_install_step(id, line)) {
            step->line = key_mask.hide(step->line);
            steps->offer(std::move(*step));
        }
    };
    auto run = engine::run_engine_output(config, verb.arguments, verb.limit.value_or(0), std::move(extras));
    // The reader has sent its last line (unless the run was cut off): the step held back goes out now,
    // before the job's answer.
    steps->finish();
    if (!run) return std::unexpected(std::move(run.error()));
    return engine::json_outcome(std::move(*run));
}

core::Outcome<std::string> remove_job(engine::EngineConfig config, engine::EngineVerb verb) {
    return engine::run_engine_text(config, verb.arguments, verb.limit.value_or(engine::kTextRunLimit));
}

}  // namespace quib::apps
