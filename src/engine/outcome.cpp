#include "engine/outcome.hpp"

#include "engine/commentary.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"

namespace quib::engine {
namespace {

bool blank(std::string_view text) { return support::trim_unicode_space(text).empty(); }

constexpr std::string_view kNotJson = "The quib answered with something that is not JSON.";

const std::string* last_non_blank(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!blank(*line)) return &*line;
    }
    return nullptr;
}

// The last words of a run, taken whole: the last line of its commentary that is not blank, else the
// one that had left it before, else engine_silent_error().
std::string run_last_words(const EngineOutput& run) {
    if (const auto* line = last_non_blank(run.error_lines)) return *line;
    if (run.earlier_words) return *run.earlier_words;
    return engine_silent_error();
}

// A failed exit with blank standard output fails with its last words; anything else is read further.
std::optional<EngineError> failed_exit_failure(const EngineOutput& run) {
    if (run.exit_success || !blank(run.output)) return std::nullopt;
    return EngineError(run_last_words(run), run.error_lines);
}

}  // namespace

std::string engine_silent_error() { return "The quib stopped without saying why."; }

std::string answer_too_large_error() {
    return "The quib's answer was larger than 64 MiB, more than the launcher reads, so it was stopped.";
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

std::expected<nlohmann::json, EngineError> judge_json(const EngineOutput& run) {
    // Before every other rule: the engine was ended, so its exit and its last words say nothing.
    if (run.cut_off) return std::unexpected(EngineError(answer_too_large_error(), run.error_lines));
    if (auto failure = failed_exit_failure(run)) return std::unexpected(std::move(*failure));
    const auto trimmed = support::trim_unicode_space(run.output);
    if (trimmed.empty()) {
        return std::unexpected(EngineError(
            "The quib answered with nothing at all, which means it stopped before it could.", run.error_lines));
    }
    auto value = parse_one_json_value(trimmed);
    if (!value) return std::unexpected(EngineError(std::string(kNotJson), run.error_lines));
    if (value->is_object()) {
        if (const auto error = value->find("error"); error != value->end()) {
            std::string message = "The quib refused, and did not say why.";
            if (error->is_object()) {
                if (const auto said = error->find("message"); said != error->end() && said->is_string()) {
                    message = said->get<std::string>();
                }
            }
            return std::unexpected(EngineError(std::move(message), run.error_lines));
        }
    }
    return std::move(*value);
}

std::expected<std::string, EngineError> judge_text(const EngineOutput& run) {
    if (run.cut_off) return std::unexpected(EngineError(answer_too_large_error(), run.error_lines));
    if (auto failure = failed_exit_failure(run)) return std::unexpected(std::move(*failure));
    const auto trimmed = support::trim_unicode_space(run.output);
    // A failed exit is never a success, even when the engine said something: a removal that went
    // wrong halfway must not reach the user as done. Its words are then the reason.
    if (!run.exit_success) return std::unexpected(EngineError(std::string(trimmed), run.error_lines));
    if (!trimmed.empty()) return std::string(trimmed);
    if (run.error_lines.empty()) return std::string();
    return run.error_lines.back();
}

EngineError hide_key_in(EngineError failure, const KeyMask& key_mask) {
    if (key_mask.empty()) return failure;
    failure.message = key_mask.hide(failure.message);
    for (auto& line : failure.commentary) line = key_mask.hide(line);
    failure.commentary = within_commentary_bounds(std::move(failure.commentary));
    return failure;
}

std::expected<nlohmann::json, EngineError> json_outcome(const EngineOutput& run) {
    auto judged = judge_json(run);
    if (!judged) return std::unexpected(hide_key_in(std::move(judged.error()), run.key_mask));
    return judged;
}

std::expected<std::string, EngineError> text_outcome(const EngineOutput& run) {
    auto judged = judge_text(run);
    if (!judged) return std::unexpected(hide_key_in(std::move(judged.error()), run.key_mask));
    return run.key_mask.hide(*judged);
}

}  // namespace quib::engine
