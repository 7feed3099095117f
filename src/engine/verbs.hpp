#pragma once
// The quib engine's verbs as the launcher sends them: each builder gives the argument list (after the
// fixed head of engine_command) and the time limit. Builders that carry an app id check it first,
// so an id can never reach the engine as an option or as anything but an app id.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_config.hpp"
#include "trouble/engine_error.hpp"

namespace quib::engine {

struct EngineVerb {
    std::vector<std::string> arguments;
    std::optional<std::uint64_t> limit;   // seconds; none only for the model watch
};

using VerbOrError = std::expected<EngineVerb, trouble::EngineError>;

// support::is_engine_app_id; else "{} is not an app id.".
std::expected<void, std::string> check_app_id(std::string_view id);

// A model id goes to the engine unchanged unless it begins with "-" or holds a control character:
// then "{} is not a model id.".
std::expected<void, std::string> check_model_id(std::string_view id);

// For run_engine, which appends "--json".
EngineVerb list_verb();      // "list", 180 s
EngineVerb status_verb();    // "status", 60 s
EngineVerb check_verb();     // "check", 180 s
EngineVerb doctor_verb();    // "doctor", 180 s
VerbOrError start_verb(const EngineConfig& config, std::string_view id, std::optional<std::uint16_t> port,
                       bool load);   // 900 s with load, else 180 s
VerbOrError stop_verb(std::string_view id);   // 180 s

// For the install job, which runs with its own progress reader: the list already ends with "--json".
VerbOrError install_verb(std::string_view id);   // "install", id, "--yes", "--json"; 900 s
VerbOrError update_verb(std::string_view id);    // "update", id, "--yes", "--json"; 900 s

// For run_engine_text (no "--json").
VerbOrError remove_verb(std::string_view id, bool purge);   // "remove", id[, "--purge"]; 180 s

// The device and model verbs.
EngineVerb models_verb();                          // "models", 180 s (run_engine)
VerbOrError load_model_verb(std::string_view id);  // "models", "--load", id; 900 s (run_engine)
EngineVerb device_find_verb();                     // "device", "--find"; 180 s (run_engine)
// "device", "--base", base, "--key-stdin"; 180 s; no "--json"; the key goes to standard input.
EngineVerb device_save_verb(std::string_view base);
// "models", "--watch", "--interval", "3", "--json"; no limit.
EngineVerb model_watch_verb();

}  // namespace quib::engine
