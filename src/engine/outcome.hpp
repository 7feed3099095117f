#pragma once
// How a finished engine run is read: the outcome rules shared by every runner. Pure.
//
// One place decides what a run gave, on the engine's own texts exactly as it wrote them: refusal or
// answer, the message, and through it the Trouble with its offers (a port to try, the log). Only then
// is the device key hidden, and only in the words meant for people: a refusal's message, the
// error-stream lines and the words of a text answer. An answer in JSON is passed on as the engine gave
// it, so whatever the key is, hiding it changes no success, shape, id, state, address, port or number.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/key_mask.hpp"
#include "trouble/engine_error.hpp"

namespace quib::engine {

using trouble::EngineError;

// What a run that ran to its end gave.
struct EngineOutput {
    bool exit_success = false;              // exited normally with code 0
    std::string output;                     // standard output (what was read of it, when it did not close in time)
    // The commentary: the last lines of the error stream as the engine wrote them, each without its
    // line end (see Commentary for what is kept).
    std::vector<std::string> error_lines;
    // The device key as this run must not show it; the outcomes hide it in the words they give.
    KeyMask key_mask;
    // The standard output went past what a run holds and the engine was ended there: what was kept is
    // no answer, whatever it holds.
    bool cut_off = false;
    // The last line that is not blank among those that had already left the commentary.
    std::optional<std::string> earlier_words = std::nullopt;
};

// "The quib stopped without saying why.": a failed run that said nothing.
std::string engine_silent_error();

// "The quib's answer was larger than 64 MiB, more than the launcher reads, so it was stopped."
std::string answer_too_large_error();

// The run judged on what the engine wrote, for a verb that answers in JSON: one JSON value that is
// not a refusal. The failure's words still hold the key; hide_key_in gives them to people.
std::expected<nlohmann::json, EngineError> judge_json(const EngineOutput& run);

// The run judged on what the engine wrote, for a verb that answers in words: the trimmed output, else
// the last error line as read. A failed exit fails: with its last words when the output is blank,
// else with the trimmed output. The words, failed or not, still hold the key.
std::expected<std::string, EngineError> judge_text(const EngineOutput& run);

// The failure as people see it: the key hidden in its message and its commentary (brought back within
// the commentary's bounds), its Trouble as judged on the engine's own words.
EngineError hide_key_in(EngineError failure, const KeyMask& key_mask);

// judge_json, then the key hidden in a failure's words.
std::expected<nlohmann::json, EngineError> json_outcome(const EngineOutput& run);

// judge_text, then the key hidden in the words and in a failure's words.
std::expected<std::string, EngineError> text_outcome(const EngineOutput& run);

// One JSON value, white space around it allowed, nested at most 128 levels deep; nothing otherwise.
std::optional<nlohmann::json> parse_one_json_value(std::string_view text);

}  // namespace quib::engine
