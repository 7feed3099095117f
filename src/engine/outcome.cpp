#include "engine/outcome.hpp"

#include "support/strict_json.hpp"
#include "support/text.hpp"

namespace quib::engine {
namespace {

bool blank(std::string_view text) { return support::trim_unicode_space(text).empty(); }

constexpr std::string_view kNotJson = "The quib answered with something that is not JSON.";
// Words cut off at the cap were an answer all the same, just not one the launcher could take in.
constexpr std::string_view kUnreadableWords = "The quib answered, but its answer could not be read.";

}  // namespace

std::string engine_silent_error() { return "The quib stopped without saying why."; }

std::string last_words(const std::vector<std::string>& error_lines) {
    for (auto line = error_lines.rbegin(); line != error_lines.rend(); ++line) {
        if (!blank(*line)) return *line;
    }
    return engine_silent_error();
}

std::optional<EngineError> failed_exit_failure(const EngineOutput& run) {
    if (run.exit_success || !blank(run.output)) return std::nullopt;
    return EngineError(last_words(run.error_lines), run.error_lines);
}

std::optional<nlohmann::json> parse_one_json_value(std::string_view text) {
    // The strict reader refuses anything after the value and nesting deeper than 128 levels; a key
    // given twice keeps its last value.
    const auto parsed = support::parse_strict_json(text);
    if (!parsed) return std::nullopt;
    auto value = support::plain_json(*parsed);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::expected<nlohmann::json, EngineError> json_outcome(EngineOutput run) {
    // Before every other rule: the engine was ended, so its exit and its last words say nothing.
    if (run.cut_off) return std::unexpected(EngineError(std::string(kNotJson), std::move(run.error_lines)));
    if (auto failure = failed_exit_failure(run)) return std::unexpected(std::move(*failure));
    const auto trimmed = support::trim_unicode_space(run.output);
    if (trimmed.empty()) {
        return std::unexpected(EngineError(
            "The quib answered with nothing at all, which means it stopped before it could.", std::move(run.error_lines)));
    }
    auto value = parse_one_json_value(trimmed);
    if (!value) {
        return std::unexpected(EngineError(std::string(kNotJson), std::move(run.error_lines)));
    }
    // Hidden in the parsed value, not in the text: an escaped key is found, and the value's shape
    // stays whatever the key looks like.
    run.key_mask.hide_in(*value);
    if (value->is_object()) {
        if (const auto error = value->find("error"); error != value->end()) {
            std::string message = "The quib refused, and did not say why.";
            if (error->is_object()) {
                if (const auto said = error->find("message"); said != error->end() && said->is_string()) {
                    message = said->get<std::string>();
                }
            }
            return std::unexpected(EngineError(std::move(message), std::move(run.error_lines)));
        }
    }
    return std::move(*value);
}

std::expected<std::string, EngineError> text_outcome(EngineOutput run) {
    if (run.cut_off) return std::unexpected(EngineError(std::string(kUnreadableWords), std::move(run.error_lines)));
    run.output = run.key_mask.hide(std::move(run.output));
    if (auto failure = failed_exit_failure(run)) return std::unexpected(std::move(*failure));
    const auto trimmed = support::trim_unicode_space(run.output);
    // A failed exit is never a success, even when the engine said something: a removal that went
    // wrong halfway must not reach the user as done. Its words are then the reason.
    if (!run.exit_success) return std::unexpected(EngineError(std::string(trimmed), std::move(run.error_lines)));
    if (!trimmed.empty()) return std::string(trimmed);
    if (run.error_lines.empty()) return std::string();
    return std::move(run.error_lines.back());
}

}  // namespace quib::engine
