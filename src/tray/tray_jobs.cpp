#include "tray/tray_jobs.hpp"

#include "engine/outcome.hpp"
#include "engine/runner.hpp"
#include "engine/verbs.hpp"

namespace quib::tray {

std::uint64_t tray_job_limit(const std::string& verb) {
    auto made = verb == "update" ? engine::update_verb("app") : engine::stop_verb("app");
    return made ? made->limit.value_or(0) : 0;
}

core::Outcome<nlohmann::json> tray_engine_job(engine::EngineConfig config, std::string verb, std::string app_id) {
    if (verb == "stop") {
        auto stop = engine::stop_verb(app_id);
        if (!stop) return std::unexpected(std::move(stop.error()));
        return engine::run_verb(config, *stop);
    }
    if (verb == "update") {
        // The update verb's list ends with --json already. The tray reads no progress, so the run
        // is read like any answer in JSON.
        auto update = engine::update_verb(app_id);
        if (!update) return std::unexpected(std::move(update.error()));
        auto run = engine::run_engine_output(config, update->arguments, update->limit.value_or(0));
        if (!run) return std::unexpected(std::move(run.error()));
        return engine::json_outcome(std::move(*run));
    }
    return nlohmann::json(nullptr);
}

}  // namespace quib::tray
