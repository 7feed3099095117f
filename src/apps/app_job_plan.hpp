#pragma once
// What each app command asks of the engine: its arguments read in the command's order, the app id
// checked, and the verb, its arguments and its limit chosen. Pure, so every command's exact engine
// arguments and limit can be checked without starting anything.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/engine_config.hpp"
#include "engine/verbs.hpp"
#include "lib/args.hpp"

namespace quib::apps {

enum class JobKind {
    Query,     // answers in JSON, changes nothing: list, status, check, doctor
    Install,   // answers in JSON with progress events on the way: install, update
    Change,    // answers in JSON: start, stop
    Remove,    // answers in words: remove
};

struct AppJobPlan {
    JobKind kind;
    engine::EngineVerb verb;   // for Query and Change, "--json" is still to be appended by the runner
    std::string id;            // the app id as given; empty for the queries
};

// The plan of one of the nine app commands, or the error value to answer instead: the argument
// sentence of the first argument that fails, or the EngineError object "{} is not an app id.".
// `config` gives the interpreter path that a start hands on. A name that is not an app command
// gives a sentence.
std::expected<AppJobPlan, nlohmann::ordered_json> plan_app_job(std::string_view command, const lib::Args& args,
                                                              const engine::EngineConfig& config);

}  // namespace quib::apps
