#include "apps/app_commands.hpp"

#include "apps/app_job_plan.hpp"
#include "apps/app_jobs.hpp"
#include "apps/command_outcome.hpp"
#include "lib/launcher.hpp"
#include "platform/app.hpp"

namespace quib::apps {
namespace {

lib::CommandResult run_app_command(std::string_view command, platform::Invocation& call, lib::Launcher& launcher) {
    auto plan = plan_app_job(command, call.args, launcher.engine);
    if (!plan) return std::unexpected(std::move(plan.error()));   // nothing has run

    platform::App& app = *call.app;
    auto config = engine::clone_engine_config(launcher.engine);   // the job's own; Launcher stays unborrowed
    switch (plan->kind) {
        case JobKind::Query:
            return answer_of(on_blocking_pool<nlohmann::json>(
                app.runtime(), [config = std::move(config), verb = std::move(plan->verb)] { return json_job(config, verb); }));
        case JobKind::Change:
            return after_change(app, on_blocking_pool<nlohmann::json>(app.runtime(), [config = std::move(config),
                                                                                       verb = std::move(plan->verb)] {
                                    return json_job(config, verb);
                                }));
        case JobKind::Install:
            return after_change(app, on_blocking_pool<nlohmann::json>(
                                         app.runtime(), [config = std::move(config), app = &app,
                                                         verb = std::move(plan->verb), id = std::move(plan->id)] {
                                             return install_job(config, *app, verb, id);
                                         }));
        case JobKind::Remove:
            return after_change(app, on_blocking_pool<std::string>(app.runtime(), [config = std::move(config),
                                                                                    verb = std::move(plan->verb)] {
                                    return remove_job(config, verb);
                                }));
    }
    return std::unexpected(nlohmann::ordered_json("There is no app command named " + std::string(command) + "."));
}

}  // namespace

lib::CommandResult command_quib_list(platform::Invocation& call, lib::Launcher& launcher) {
    return run_app_command("quib_list", call, launcher);
}
lib::CommandResult command_quib_status(platform::Invocation& call, lib::Launcher& launcher) {
    return run_app_command("quib_status", call, launcher);
}
lib::CommandResult command_quib_check(platform::Invocation& call, lib::Launcher& launcher) {
    return run_app_command("quib_check", call, launcher);
}
lib::CommandResult command_quib_doctor(platform::Invocation& call, lib::Launcher& launcher) {
    return run_app_command("quib_doctor", call, launcher);
}
lib::CommandResult command_quib_install(platform::Invocation& call, lib::Launcher& launcher) {
    return run_app_command("quib_install", call, launcher);
}
lib::CommandResult command_quib_update(platform::Invocation& call, lib::Launcher& launcher) {
    return run_app_command("quib_update", call, launcher);
}
lib::CommandResult command_quib_start(platform::Invocation& call, lib::Launcher& launcher) {
    return run_app_command("quib_start", call, launcher);
}
lib::CommandResult command_quib_stop(platform::Invocation& call, lib::Launcher& launcher) {
    return run_app_command("quib_stop", call, launcher);
}
lib::CommandResult command_quib_remove(platform::Invocation& call, lib::Launcher& launcher) {
    return run_app_command("quib_remove", call, launcher);
}

}  // namespace quib::apps
