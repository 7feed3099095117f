#pragma once
// What becomes of the engine's settings.json: the decision and the edit, apart from the disk.
//
// The engine writes its settings with Python's json module, which also writes what the launcher's
// strict reader refuses or cannot keep exactly: NaN and Infinity, numbers beyond a 64-bit float or
// integer, nesting deeper than the reader's depth rule. Such a file is still the engine's, with
// members the launcher must not lose, so it is not rebuilt from what the strict reader could take:
// only the text of its "python" member is changed (or the member added), and every other byte stays.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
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

// What to do with the settings file.
struct KeepSettings {};            // its "python" already is the interpreter: nothing is written
struct WriteSettings {
    std::string text;              // the whole new file
};
struct LeaveSettings {
    std::string sentence;          // why the file was left as it was, for the log
};
using SettingsChange = std::variant<KeepSettings, WriteSettings, LeaveSettings>;

// The file's text (empty for a missing file) with "python" made equal to `python` (valid UTF-8).
// Text that is not UTF-8, not JSON or not an object becomes an object holding "python" alone; an
// object the strict reader holds exactly is written anew as pretty JSON, keys sorted, a key given
// twice keeping its last value; any other object is edited in place, or left as it is when the
// place of its "python" member cannot be told.
SettingsChange settings_change(std::string_view text, std::string_view python);

}  // namespace quib::engine
