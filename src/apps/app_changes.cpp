/*
 * Turns the page's calls that change an app into engine jobs. Each command reads its arguments,
 * builds a verb from them, runs the job through on_blocking_pool and passes the outcome to
 * after_change. A bad argument or a refused verb returns before any job is started, so
 * after_change is not reached. Install and update share plant, start and stop share
 * run_json_change, and remove has its own ending.
 */
#include "apps/app_changes.hpp"

#include "apps/app_jobs.hpp"
#include "apps/command_outcome.hpp"
#include "lib/args.hpp"
#include "lib/launcher.hpp"
#include "platform/app.hpp"

namespace quib::apps {
namespace {

// Wraps the sentence as a JSON string, the error form a command result carries; errors from
// building a verb go through refusal instead.
lib::CommandResult argument_error(std::string sentence) {
    return std::unexpected(nlohmann::ordered_json(std::move(sentence)));
}

// Install and update differ only in the verb.
lib::CommandResult plant(platform::Invocation& call, lib::Launcher& launcher, std::string_view command,
                         engine::VerbOrError (*make_verb)(std::string_view)) {
    auto id = lib::arg_string(call.args, "id", command);
    if (!id) return argument_error(std::move(id.error()));
    auto verb = make_verb(*id);
    if (!verb) return refusal(std::move(verb.error()));

    platform::App& app = *call.app;
    // The job owns its config, verb and id, so it does not lean on this call's locals or on the
    // launcher. Only app is captured as a pointer, and it must outlive the job.
    auto outcome = on_blocking_pool<nlohmann::json>(
        app.runtime(), [config = engine::clone_engine_config(launcher.engine), app = &app, verb = std::move(*verb),
                        id = *id] { return install_job(config, *app, verb, id); });
    return after_change(app, std::move(outcome));
}

// Takes the verb by value and moves it into the job, so callers hand theirs over.
lib::CommandResult run_json_change(platform::Invocation& call, lib::Launcher& launcher, engine::EngineVerb verb) {
    auto outcome = on_blocking_pool<nlohmann::json>(
        call.app->runtime(), [config = engine::clone_engine_config(launcher.engine), verb = std::move(verb)] {
            return json_job(config, verb);
        });
    return after_change(*call.app, std::move(outcome));
}

}  // namespace

lib::CommandResult command_quib_install(platform::Invocation& call, lib::Launcher& launcher) {
    return plant(call, launcher, "quib_install", engine::install_verb);
}

lib::CommandResult command_quib_update(platform::Invocation& call, lib::Launcher& launcher) {
    return plant(call, launcher, "quib_update", engine::update_verb);
}

// Arguments are read in the order id, port, load, and the first bad one decides the error.
lib::CommandResult command_quib_start(platform::Invocation& call, lib::Launcher& launcher) {
    constexpr std::string_view kCommand = "quib_start";
    auto id = lib::arg_string(call.args, "id", kCommand);
    if (!id) return argument_error(std::move(id.error()));
    auto port = lib::arg_opt_port(call.args, "port", kCommand);
    if (!port) return argument_error(std::move(port.error()));
    auto load = lib::arg_opt_bool(call.args, "load", kCommand);
    if (!load) return argument_error(std::move(load.error()));
    // A missing port is passed on as missing, for start_verb to deal with, while a missing load
    // becomes false here.
    auto verb = engine::start_verb(launcher.engine, *id, *port, load->value_or(false));
    if (!verb) return refusal(std::move(verb.error()));
    return run_json_change(call, launcher, std::move(*verb));
}

lib::CommandResult command_quib_stop(platform::Invocation& call, lib::Launcher& launcher) {
    auto id = lib::arg_string(call.args, "id", "quib_stop");
    if (!id) return argument_error(std::move(id.error()));
    auto verb = engine::stop_verb(*id);
    if (!verb) return refusal(std::move(verb.error()));
    return run_json_change(call, launcher, std::move(*verb));
}

lib::CommandResult command_quib_remove(platform::Invocation& call, lib::Launcher& launcher) {
    constexpr std::string_view kCommand = "quib_remove";
    auto id = lib::arg_string(call.args, "id", kCommand);
    if (!id) return argument_error(std::move(id.error()));
    // Read with arg_bool and not the optional reader, so no default is filled in here for purge.
    auto purge = lib::arg_bool(call.args, "purge", kCommand);
    if (!purge) return argument_error(std::move(purge.error()));
    auto verb = engine::remove_verb(*id, *purge);
    if (!verb) return refusal(std::move(verb.error()));
    // remove_job yields text and not JSON, so this cannot go through run_json_change.
    auto outcome = on_blocking_pool<std::string>(
        call.app->runtime(), [config = engine::clone_engine_config(launcher.engine), verb = std::move(*verb)] {
            return remove_job(config, verb);
        });
    return after_change(*call.app, std::move(outcome));
}

}  // namespace quib::apps
