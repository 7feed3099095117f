#pragma once
// What becomes of the engine's settings.json: the decision and the edit, apart from the disk.
//
// The engine writes its settings with Python's json module, which also writes what the launcher's
// strict reader refuses or cannot keep exactly: NaN and Infinity, numbers beyond a 64-bit float or
// integer, nesting deeper than the reader's depth rule. Such a file is still the engine's, with
// members the launcher must not lose, so it is not rebuilt from what the strict reader could take:
// only the text of its "python" member is changed (or the member added), and every other byte stays.

#include <string>
#include <string_view>
#include <variant>

#include "engine/python_json.hpp"

namespace quib::engine {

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
