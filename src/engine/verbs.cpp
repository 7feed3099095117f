/*
 * Builds the argument list and time limit of each engine command; nothing is started here. Verbs
 * that name an app or a model check the id first and return an error in place of a verb when it is
 * refused. The limit also picks the queue in wait_for_run_turn: 900 seconds counts as a long run,
 * 180 does not.
 */
#include "engine/verbs.hpp"

#include "engine/engine_settings.hpp"
#include "support/app_id.hpp"
#include "support/quoted_text.hpp"
#include "support/text.hpp"

namespace quib::engine {
namespace {

// The list is built by the caller before the id is checked, but it leaves here only if the check
// passes.
VerbOrError with_id(std::string_view id, std::vector<std::string> arguments, std::uint64_t limit) {
    if (auto checked = check_app_id(id); !checked) return std::unexpected(trouble::EngineError(checked.error()));
    return EngineVerb{std::move(arguments), limit};
}

}  // namespace

std::expected<void, std::string> check_app_id(std::string_view id) {
    if (!support::is_engine_app_id(id)) return std::unexpected(support::quote_safely(id) + " is not an app id.");
    return {};
}

EngineVerb list_verb() { return {{"list"}, 180}; }
EngineVerb status_verb() { return {{"status"}, 60}; }
EngineVerb check_verb() { return {{"check"}, 180}; }
EngineVerb doctor_verb() { return {{"doctor"}, 180}; }

VerbOrError start_verb(const EngineConfig& config, std::string_view id, std::optional<std::uint16_t> port,
                       bool load) {
    std::vector<std::string> arguments{"start", std::string(id)};
    if (load) arguments.emplace_back("--load");
    if (port) {
        arguments.emplace_back("--port");
        arguments.push_back(std::to_string(*port));
    }
    arguments.emplace_back("--python");
    arguments.push_back(interpreter_text(config));
    // Loading a model raises the limit from 180 to 900 seconds, which makes the start a long run.
    return with_id(id, std::move(arguments), load ? 900 : 180);
}

VerbOrError stop_verb(std::string_view id) { return with_id(id, {"stop", std::string(id)}, 180); }

VerbOrError install_verb(std::string_view id) {
    // "--json" is already in the list, so this suits run_engine_output, which appends nothing;
    // run_engine would add it a second time.
    return with_id(id, {"install", std::string(id), "--yes", "--json"}, 900);
}

VerbOrError update_verb(std::string_view id) {
    return with_id(id, {"update", std::string(id), "--yes", "--json"}, 900);
}

VerbOrError remove_verb(std::string_view id, bool purge) {
    std::vector<std::string> arguments{"remove", std::string(id)};
    if (purge) arguments.emplace_back("--purge");
    // No "--json" here: the answer is words, read through run_engine_text.
    return with_id(id, std::move(arguments), 180);
}

std::expected<void, std::string> check_model_id(std::string_view id) {
    // Model ids are the device's own names (Qwen2.5-0.5B, whisper_base): they go to the engine as
    // they are, unless one could be read as an option or holds a control character.
    if (id.starts_with('-') || support::has_control_character(id))
        return std::unexpected(support::quote_safely(id) + " is not a model id.");
    return {};
}

EngineVerb models_verb() { return {{"models"}, 180}; }

VerbOrError load_model_verb(std::string_view id) {
    if (auto checked = check_model_id(id); !checked) return std::unexpected(trouble::EngineError(checked.error()));
    return EngineVerb{{"models", "--load", std::string(id)}, 900};
}

EngineVerb device_find_verb() { return {{"device", "--find"}, 180}; }

EngineVerb device_save_verb(std::string_view base) {
    // The key itself stays out of the arguments, which other processes can list; it travels as the
    // run's input.
    return {{"device", "--base", std::string(base), "--key-stdin"}, 180};
}

// No limit, as the watch is meant to go on; run_verb would read the missing limit as 0 seconds and
// kill it almost at once.
EngineVerb model_watch_verb() { return {{"models", "--watch", "--interval", "3", "--json"}, std::nullopt}; }

}  // namespace quib::engine
