#include "models/device_setup.hpp"

#include <utility>

#include "core/blocking_job.hpp"
#include "core/launcher.hpp"
#include "core/small_commands.hpp"
#include "engine/runner.hpp"
#include "engine/verbs.hpp"
#include "models/device_address.hpp"

namespace quib::models {
namespace {

// Lower case for ASCII letters only. The words looked for are ASCII, and no other character's lower
// case is one of their letters (the Kelvin sign becomes "k", the dotted capital I an "i" with a
// combining dot after it, which cannot stand inside these words), so full Unicode lower-casing
// would find exactly what this finds.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

core::CommandResult refusal(EngineError error) {
    return std::unexpected(platform::Json(trouble::engine_error_json(std::move(error))));
}

}  // namespace

bool find_is_unsupported(std::string_view message) {
    const auto lower = ascii_lower(message);
    const bool refused = lower.contains("unrecognized argument") || lower.contains("invalid choice");
    return refused && lower.contains("--find");
}

nlohmann::json unsupported_find_answer() {
    return nlohmann::json{{"blocked", false}, {"command", "device"}, {"found", nlohmann::json::array()},
                          {"ok", false}, {"unsupported", true}};
}

std::expected<void, std::string> check_save_base(std::string_view base) {
    if (parse_device_base(base)) return {};
    return std::unexpected(std::string("That is not an address the quib can save. A Kemro's address begins with "
                                       "http:// or https://, like http://192.168.1.40:8080/v1."));
}

std::expected<void, std::string> check_save_key(std::string_view key) {
    if (key.find_first_of("\r\n") == std::string_view::npos) return {};
    return std::unexpected(std::string("The key has a line break in it, and a Kemro's key has none. "
                                       "Paste it again as one line."));
}

std::expected<void, EngineError> device_save_outcome(engine::EngineOutput run) {
    // The words of a save are never the answer; only whether it succeeded is.
    auto words = engine::text_outcome(std::move(run));
    if (!words) return std::unexpected(std::move(words.error()));
    return {};
}

std::expected<nlohmann::json, EngineError> device_find_job(const engine::EngineConfig& config) {
    const auto verb = engine::device_find_verb();
    auto arguments = verb.arguments;
    arguments.emplace_back("--json");
    auto run = engine::run_engine_output(config, arguments, verb.limit.value_or(engine::kTextRunLimit));
    if (!run) return std::unexpected(std::move(run.error()));
    auto judged = engine::judge_json(*run);
    // Whether the engine knows "--find" is told by its own words, before the key is hidden in them.
    if (!judged && find_is_unsupported(judged.error().message)) return unsupported_find_answer();
    if (!judged) return std::unexpected(engine::hide_key_in(std::move(judged.error()), run->key_mask));
    return judged;
}

std::expected<void, EngineError> device_save_job(const engine::EngineConfig& config, const std::string& base,
                                                 const std::string& key) {
    const auto verb = engine::device_save_verb(base);
    engine::RunExtras extras;
    extras.input = key;   // standard input only; the runner hides it wherever the engine says it back
    auto run = engine::run_engine_output(config, verb.arguments, verb.limit.value_or(engine::kTextRunLimit),
                                         std::move(extras));
    if (!run) return std::unexpected(std::move(run.error()));
    return device_save_outcome(std::move(*run));
}

void command_device_find(core::Task task) {
    task.answer_after_run(engine::device_find_verb().limit.value_or(engine::kTextRunLimit),
                          [config = engine::clone_engine_config(task.launcher().engine)] { return device_find_job(config); },
                      [](auto result) -> core::CommandResult {
                          auto outcome = core::found_or_lost(std::move(result));
                          if (outcome) return platform::Json(std::move(*outcome));
                          return refusal(std::move(outcome.error()));
                      });
}

void command_device_save(core::Task task) {
    auto base = core::arg_string(task.args(), "base", task.command());
    if (!base) return task.answer(std::unexpected(platform::Json(base.error())));
    auto key = core::arg_string(task.args(), "key", task.command());
    if (!key) return task.answer(std::unexpected(platform::Json(key.error())));
    if (auto checked = check_save_base(*base); !checked) return task.answer(refusal(EngineError(checked.error())));
    if (auto checked = check_save_key(*key); !checked) return task.answer(refusal(EngineError(checked.error())));

    core::Launcher& launcher = task.launcher();
    platform::App& app = task.app();
    const auto before = core::read_device_base(engine::config_dir(launcher.engine));
    task.answer_after_run(
        engine::device_save_verb(*base).limit.value_or(engine::kTextRunLimit),
        [config = engine::clone_engine_config(launcher.engine), base = std::move(*base), key = std::move(*key)] {
            return device_save_job(config, base, key);
        },
        [&launcher, &app, before](auto result) -> core::CommandResult {
            auto outcome = core::found_or_lost(std::move(result));
            const auto record = core::read_device_base(engine::config_dir(launcher.engine));
            // A record the engine changed is news to the pages (the device banner, the apps) whatever
            // the run answered: an engine can save and still fail its exit.
            if (outcome || record != before) {
                try {
                    app.emit("apps:changed", nullptr);
                } catch (...) {
                    // The page reads the device again on its next refresh.
                }
            }
            if (!outcome) return refusal(std::move(outcome.error()));
            return platform::Json(core::device_record_json(record));
        });
}

}  // namespace quib::models
