#include "models/model_commands.hpp"

#include "core/blocking_job.hpp"
#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "engine/runner.hpp"
#include "engine/verbs.hpp"
#include "models/model_watch.hpp"
#include "models/snapshot_cache.hpp"
#include "models/verdicts.hpp"
#include "platform/json_text.hpp"

namespace quib::models {
namespace {

using Outcome = core::Outcome<nlohmann::json>;

core::CommandResult answer(nlohmann::json models_answer) { return platform::Json(std::move(models_answer)); }

core::CommandResult refusal(trouble::EngineError error) {
    return std::unexpected(platform::Json(trouble::engine_error_json(std::move(error))));
}

// "apps": a list of AppNeeds; absent or null is an empty list unless it is `required`.
core::ArgRead<std::vector<AppNeeds>> apps_argument(const core::Args& args, std::string_view command, bool required) {
    if (required) return core::arg_record(args, "apps", command, read_app_needs);
    auto apps = core::arg_opt_record(args, "apps", command, read_app_needs);
    if (!apps) return std::unexpected(std::move(apps.error()));
    return std::move(*apps).value_or(std::vector<AppNeeds>{});
}

// Runs `verb` on the blocking pool; once it has ended, keeps its picture through the cache and
// answers with the verdicts. `after` runs between the two on an answer (not on a failure).
template <class After>
void run_models_job(const core::Task& task, engine::EngineVerb verb, std::vector<AppNeeds> apps, After after) {
    core::Launcher& launcher = task.launcher();
    const std::uint64_t seen = launcher.snapshot_cache.generation.load();
    const std::uint64_t limit = verb.limit.value_or(0);
    task.answer_after_run(
        limit, [config = engine::clone_engine_config(launcher.engine), verb = std::move(verb)]() -> Outcome {
            return engine::run_verb(config, verb);
        },
        [&launcher, seen, apps = std::move(apps), after = std::move(after)](auto result) mutable -> core::CommandResult {
            auto outcome = core::found_or_lost(std::move(result));
            if (!outcome) return refusal(std::move(outcome.error()));
            auto models_answer = model_snapshot(launcher.snapshot_cache, *outcome, seen, apps);
            after();
            return answer(std::move(models_answer));
        });
}

}  // namespace

core::CommandResult command_app_needs(platform::Invocation& call, core::Launcher& launcher) {
    auto apps = apps_argument(call.args, call.command, true);
    if (!apps) return std::unexpected(platform::Json(apps.error()));
    // The snapshot's lookups are built once per picture of the device, so each app costs a few
    // lookups here on the GTK thread, whatever the size of the device's lists.
    // The answer goes out as the text the index wrote once: a device listing many models costs a
    // copy here, not a new JSON tree written out for every call.
    return platform::prepared_json(app_needs_answer_text(*indexed_snapshot(launcher.snapshot_cache), *apps));
}

core::CommandResult command_models_watch(platform::Invocation& call, core::Launcher& launcher) {
    ensure_model_watch(launcher.model_watch, *call.app);
    return platform::Json(nullptr);
}

void command_quib_models(core::Task task) {
    auto apps = apps_argument(task.args(), task.command(), false);
    if (!apps) return task.answer(std::unexpected(platform::Json(apps.error())));
    run_models_job(task, engine::models_verb(), std::move(*apps), [] {});
}

void command_quib_load_model(core::Task task) {
    auto id = core::arg_string(task.args(), "id", task.command());
    if (!id) return task.answer(std::unexpected(platform::Json(id.error())));
    auto apps = apps_argument(task.args(), task.command(), false);
    if (!apps) return task.answer(std::unexpected(platform::Json(apps.error())));
    auto verb = engine::load_model_verb(*id);
    if (!verb) return task.answer(refusal(std::move(verb.error())));
    platform::App& app = task.app();
    run_models_job(task, std::move(*verb), std::move(*apps), [&app] { core::refresh_tray(app); });
}

}  // namespace quib::models
