#pragma once
// How a finished engine run is read: the outcome rules shared by every runner. Pure.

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
    std::vector<std::string> error_lines;   // the error stream, each line without its line end, key hidden
    // The device key as this run must not show it. The error lines have it hidden as they are read;
    // json_outcome and text_outcome hide it in what they take from the output.
    KeyMask key_mask;
    // An output went past what a run keeps of it and the engine was ended there: what was kept is no
    // answer, whatever it holds.
    bool cut_off = false;
};

// "The quib stopped without saying why.": a failed run that said nothing.
std::string engine_silent_error();

// The last error line that is not blank, taken whole, else engine_silent_error().
std::string last_words(const std::vector<std::string>& error_lines);

// A failed exit with blank standard output fails with its last words; anything else is read further.
// On its own it is the whole rule of a run whose output is not an answer (the device save: it
// succeeded when it exited with 0 or said anything on standard output).
std::optional<EngineError> failed_exit_failure(const EngineOutput& run);

// The answer of a run with "--json": one JSON value that is not a refusal. A run that was cut off
// fails as an answer that is not JSON. The key is hidden in every string of the value, and so in a
// refusal's message, the value's own text otherwise untouched.
std::expected<nlohmann::json, EngineError> json_outcome(EngineOutput run);

// The answer of a run that answers in words: the trimmed output, else the last error line as read.
// The key is hidden in the output first.
// A failed exit fails: with its last words when the output is blank, else with the trimmed output.
// A run that was cut off fails with "The quib answered, but its answer could not be read.".
std::expected<std::string, EngineError> text_outcome(EngineOutput run);

// One JSON value, white space around it allowed, nested at most 128 levels deep; nothing otherwise.
std::optional<nlohmann::json> parse_one_json_value(std::string_view text);

}  // namespace quib::engine
