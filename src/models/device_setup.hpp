#pragma once
// Setting the device up through the engine: looking for Kemros ("device --find") and handing the
// engine a Kemro's address and API key ("device --base ADDRESS --key-stdin"). The engine keeps both;
// the launcher only reads the address back out of device.json.
//
// The key is a secret. It travels to the engine on the child's standard input alone: never in an
// argument, an environment variable or a file of the launcher's, and it is never put into an error
// text or an answer. Wherever the engine writes it back in its words, the outcome hides it as "[key]",
// as it hides the key on file in every run.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command.hpp"
#include "engine/engine_config.hpp"
#include "engine/outcome.hpp"
#include "trouble/engine_error.hpp"

namespace quib::models {

using trouble::EngineError;

// Whether an engine failure says that it does not know "--find" (it is too old to look): the
// message names "--find" and says "unrecognized argument" or "invalid choice", in any case.
bool find_is_unsupported(std::string_view message);

// The launcher's own answer for an engine too old to look:
// {"blocked": false, "command": "device", "found": [], "ok": false, "unsupported": true}.
nlohmann::json unsupported_find_answer();

// An address the engine may be handed: see parse_device_base. Else the sentence that says so.
std::expected<void, std::string> check_save_base(std::string_view base);

// A key the engine may be handed: anything but a line break, which would split the key across the
// engine's error lines where it could no longer be found and hidden. Else the sentence.
std::expected<void, std::string> check_save_key(std::string_view key);

// How a save run that ran to its end is read. It succeeded only when the engine exited with 0; a
// failed exit is a failure even when the engine printed words (they are then its reason), else its
// last non-blank error line is, else "The quib stopped without saying why.". The reason comes with
// the key hidden by the run's mask.
std::expected<void, EngineError> device_save_outcome(engine::EngineOutput run);

// One engine run each, blocking: run them on the blocking pool. The search answers the launcher's own
// answer for an engine too old to look, told by the engine's failure as it wrote it.
std::expected<nlohmann::json, EngineError> device_find_job(const engine::EngineConfig& config);
std::expected<void, EngineError> device_save_job(const engine::EngineConfig& config, const std::string& base,
                                                 const std::string& key);

// The page commands. device_find answers device_find_job; device_save (arguments `base`, then `key`) answers the device record read
// again after the save and tells every page that the apps may have changed.
void command_device_find(core::Task task);
void command_device_save(core::Task task);

}  // namespace quib::models
