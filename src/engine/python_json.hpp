#pragma once
// JSON as the engine's own reader, Python's json module, takes it: any nesting depth, numbers of any
// size, NaN, Infinity and -Infinity, and \u escapes that leave a surrogate unpaired. The files the
// engine writes (its settings.json, device.json) may hold what the launcher's strict reader refuses,
// and are still the engine's: read with these rules, nothing of them is lost or taken for broken.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::engine {

// One member of the top-level object: its key unescaped, and where its key (quotes included) and
// its value lie in the text, as [begin, end) byte offsets.
struct ScannedMember {
    std::string key;
    std::size_t key_begin = 0;
    std::size_t key_end = 0;
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};

struct ScannedObject {
    std::size_t open = 0;                 // offset of the opening brace
    std::vector<ScannedMember> members;   // in the order written, repeats kept
};

enum class ScanFault {
    not_json,     // not one JSON value, even by the lenient rule
    not_object,   // one JSON value, but not an object
};

// Reads `text` as one JSON value with the rules Python's json module reads by: any nesting depth
// (the scanner keeps its own stack and never recurses), any number the grammar allows, NaN,
// Infinity and -Infinity, and \u escapes that leave a surrogate unpaired. White space around the
// value is allowed, nothing else. Bytes of 0x80 and above pass unjudged: the caller checks UTF-8.
std::expected<ScannedObject, ScanFault> scan_top_object(std::string_view text);

// The unescaped text of `value` when it is exactly one JSON string (an unpaired surrogate comes out
// as its own three bytes); nothing otherwise.
std::optional<std::string> json_string_text(std::string_view value);

}  // namespace quib::engine
