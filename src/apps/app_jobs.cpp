#include "apps/app_jobs.hpp"

#include "apps/install_progress.hpp"
#include "engine/outcome.hpp"
#include "engine/runner.hpp"
#include "platform/app.hpp"

namespace quib::apps {

Outcome<nlohmann::json> json_job(engine::EngineConfig config, engine::EngineVerb verb) {
    return engine::run_engine(config, verb.arguments, verb.limit.value_or(0));
}

Outcome<nlohmann::json> install_job(engine::EngineConfig config, platform::App& app, engine::EngineVerb verb,
                                    std::string id) {
    engine::RunExtras extras;
    // Runs on the reader thread while the run lasts; it owns its copies all the same.
    extras.on_error_line = [app = &app, id](std::string_view line) {
        const auto step = read_install_step(id, line);
        if (!step) return;
        try {
            app->emit("install:step", install_step_json(*step));
        } catch (...) {
            // A lost event costs the page one step of its bar; the reading goes on.
        }
    };
    auto run = engine::run_engine_output(config, verb.arguments, verb.limit.value_or(0), std::move(extras));
    if (!run) return std::unexpected(std::move(run.error()));
    return engine::json_outcome(std::move(*run));
}

Outcome<std::string> remove_job(engine::EngineConfig config, engine::EngineVerb verb) {
    return engine::run_engine_text(config, verb.arguments);
}

}  // namespace quib::apps
