#pragma once
// What a start reads from one of the launcher's own files (launcher.json, windows.json). A file that
// is there but cannot be read (no permission, an I/O error) still holds what the user had: the start
// takes the defaults, as for any fault of the file, and the launcher never writes over it while it
// runs. A missing file, or one that is not JSON, is simply replaced at the next save.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/files.hpp"

namespace quib::core {

template <class Record>
struct ReadAtStart {
    Record record;
    std::optional<std::string> unreadable;   // the system's words for why the file could not be read
};

// The text of the file, nothing (no text: missing, too large), or why a file that is there could not
// be read.
struct StartText {
    std::optional<std::string> text;
    std::optional<std::string> unreadable;
};
StartText read_start_text(const std::filesystem::path& file);

// What a save answers instead of writing over such a file: "{failure}{file} could not be read
// ({reason}), so it was left as it is." For launcher.json, `failure` is "The settings could not be
// saved: ".
std::string left_as_it_is(std::string_view failure, std::string_view file, std::string_view reason);

}  // namespace quib::core
