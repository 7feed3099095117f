#pragma once
// What each app command asks of the engine: its arguments read in the command's order, the app id
// checked, and the verb, its arguments and its limit chosen. Pure, so every command's exact engine
// arguments and limit can be checked without starting anything.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/args.hpp"
#include "engine/engine_config.hpp"
#include "engine/verbs.hpp"

namespace quib::apps {

enum class JobKind {
    Query,     // answers in JSON, changes nothing: list, status, check, doctor
    Install,   // answers in JSON with progress events on the way: install, update
    Start,     // answers in JSON: start; a port its failure offers is none that a running app holds
    Change,    // answers in JSON: stop
    Remove,    // answers in words: remove
};

struct AppJobPlan {
    JobKind kind;
    engine::EngineVerb verb;   // for Query, Start and Change, "--json" is still to be appended by the runner
    std::string id;            // the app id as given; empty for the queries
};

// The plan, or the error value to answer instead: the argument sentence of the first argument that
// fails, or the EngineError object "{} is not an app id.". `command` is the name the call came by (the
// command table's), which the argument sentences name; `config` gives the interpreter path that a
// start hands on.
using PlanOrError = std::expected<AppJobPlan, nlohmann::ordered_json>;
using AppJobPlanner = PlanOrError (*)(const core::Args& args, std::string_view command, const engine::EngineConfig& config);

PlanOrError plan_quib_list(const core::Args& args, std::string_view command, const engine::EngineConfig& config);
PlanOrError plan_quib_status(const core::Args& args, std::string_view command, const engine::EngineConfig& config);
PlanOrError plan_quib_check(const core::Args& args, std::string_view command, const engine::EngineConfig& config);
PlanOrError plan_quib_doctor(const core::Args& args, std::string_view command, const engine::EngineConfig& config);
PlanOrError plan_quib_install(const core::Args& args, std::string_view command, const engine::EngineConfig& config);
PlanOrError plan_quib_update(const core::Args& args, std::string_view command, const engine::EngineConfig& config);
PlanOrError plan_quib_start(const core::Args& args, std::string_view command, const engine::EngineConfig& config);
PlanOrError plan_quib_stop(const core::Args& args, std::string_view command, const engine::EngineConfig& config);
PlanOrError plan_quib_remove(const core::Args& args, std::string_view command, const engine::EngineConfig& config);

}  // namespace quib::apps
