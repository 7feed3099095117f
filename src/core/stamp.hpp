#pragma once
// The description of the launcher's own runtime, read from runtime.json in the runtime folder: what
// the runtime was built for and the versions and size of what it carries. It only feeds
// `launcher_info`, so a file that is wrong in any way gives the empty stamp, silently.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/strict_json.hpp"

namespace quib::core {

struct Stamp {
    std::string target;                     // the build target of the runtime
    std::string python;                     // the interpreter's version
    std::string quib;                       // the engine's version
    std::optional<std::string> quibFrom;    // what the engine was built from
    std::uint64_t files = 0;                // number of files of the runtime
    std::uint64_t bytes = 0;                // size of the runtime in bytes

    bool operator==(const Stamp&) const = default;
};

// The record from the text of runtime.json, or the reason it is refused: broken JSON, text after
// the value, not an object, a key of the record given twice or with a value of the wrong type.
// Keys the record does not have are passed over.
support::Read<Stamp> parse_stamp(std::string_view text);

// The stamp from the file; a missing, unreadable, non-UTF-8 or refused file gives the empty stamp.
Stamp read_stamp(const std::filesystem::path& file);

}  // namespace quib::core
