/*
 * Answers the engine queries by passing a fixed verb for each to one shared helper, which runs it
 * as a JSON job on the blocking pool and turns the outcome into the command's result. The call's
 * arguments are not read.
 */
#include "apps/app_queries.hpp"

#include "apps/app_jobs.hpp"
#include "apps/command_outcome.hpp"
#include "lib/launcher.hpp"
#include "platform/app.hpp"

namespace quib::apps {
namespace {

lib::CommandResult ask(platform::Invocation& call, lib::Launcher& launcher, engine::EngineVerb verb) {
    // The copy is taken before the job is handed over, and the lambda owns both it and the verb,
    // so the job holds no reference to the launcher.
    auto config = engine::clone_engine_config(launcher.engine);
    auto outcome = on_blocking_pool<nlohmann::json>(
        call.app->runtime(), [config = std::move(config), verb = std::move(verb)] { return json_job(config, verb); });
    return answer_of(std::move(outcome));
}

}  // namespace

lib::CommandResult command_quib_list(platform::Invocation& call, lib::Launcher& launcher) {
    return ask(call, launcher, engine::list_verb());
}

lib::CommandResult command_quib_status(platform::Invocation& call, lib::Launcher& launcher) {
    return ask(call, launcher, engine::status_verb());
}

lib::CommandResult command_quib_check(platform::Invocation& call, lib::Launcher& launcher) {
    return ask(call, launcher, engine::check_verb());
}

lib::CommandResult command_quib_doctor(platform::Invocation& call, lib::Launcher& launcher) {
    return ask(call, launcher, engine::doctor_verb());
}

}  // namespace quib::apps
