#pragma once
// Reading and writing the launcher's small files. Every write goes through one atomic writer: the
// contents go to a temporary file in the same folder, which is then renamed over the old file, so a
// crash or a full disk never leaves a half-written file behind.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quib::support {

// The whole file, or nothing when it is missing, not a regular file, unreadable or larger than
// `max_bytes`.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = 8u << 20);

// Makes the folder with all missing parents (0777 before the umask), then replaces `path` with
// `contents` (a new file gets `mode` before the umask). The error is the system's description.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view contents,
                                                       unsigned mode = 0666);

// Pretty JSON as every launcher file is written: two-space indent and one "\n" at the end.
template <class BasicJson>
std::string pretty_json(const BasicJson& value) {
    return value.dump(2) + "\n";
}

}  // namespace quib::support
