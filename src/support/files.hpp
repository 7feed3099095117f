#pragma once
// Reading and writing the launcher's small files. Every write goes through one atomic writer: the
// contents go to a temporary file in the same folder, which is then renamed over the old file, so a
// crash or a full disk never leaves a half-written file behind.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/unique_fd.hpp"

namespace quib::support {

// The most the launcher reads of one of its small files. Writers that must be read back at the
// next start refuse (or trim) what would not fit.
inline constexpr std::size_t small_file_limit = std::size_t{8} << 20;

// Why a file could not be read whole.
enum class ReadFault {
    missing,     // there is no file (or no folder) of that name
    too_large,   // it holds more than the bytes asked for
    failed,      // not a regular file, not readable, or a read failed
};

// The whole file, or why it could not be had.
std::expected<std::string, ReadFault> read_whole_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes = small_file_limit);

// The whole file, or nothing when it is missing, not a regular file, unreadable or larger than
// `max_bytes`.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = small_file_limit);

// A regular file opened for reading, and its size when it was opened.
struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};
std::expected<OpenedFile, ReadFault> open_for_reading(const std::filesystem::path& path);

// The regular file `file` of the folder `name` of `folder`, opened for reading without following a
// link in `file`'s place, and only when `folder`/`name` leads to a folder inside `folder` (a link
// there may point to another folder of `folder`, never out of it). An empty `name` is `folder`
// itself. `name` and `file` are single names.
std::expected<OpenedFile, ReadFault> open_inside(const std::filesystem::path& folder, const std::string& name,
                                                 const std::string& file);

// Exactly `length` bytes of the file from `offset` into `out` (its old contents replaced); false on a
// read error or when the file ends sooner (it was cut short since it was measured).
bool read_at(int fd, std::uint64_t offset, std::size_t length, std::string& out);

// Makes the folder with all missing parents (0777 before the umask), then replaces the file with
// `contents`. A file that is a symbolic link is replaced at the link's target (the link stays); a
// file that exists keeps its permission bits, and a new one gets `mode` before the umask. The error
// is the system's description.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view contents,
                                                       unsigned mode = 0666);

// How far a private write got before it failed.
enum class PrivateWriteStep {
    folder,        // the folder could not be made
    file,          // the file could not be written or put in place
    permissions,   // its permission bits could not be set
};
struct PrivateWriteFault {
    PrivateWriteStep step;
    std::string text;   // the system's description
};

// For a secret: makes the folder with all missing parents (0777 before the umask), then replaces
// the file with `contents` through a temporary file of its own, made with mode 0600 (and set to
// 0600 whatever the umask), never through a link and never over an existing file. The file ends up
// 0600 whatever it was before; a symbolic link in its place is replaced by the file, never written
// through, so the secret never lands where a link points. A failure leaves the old file whole.
std::expected<void, PrivateWriteFault> write_private_file_atomically(const std::filesystem::path& path,
                                                                     std::string_view contents);

// Whether `name` is one the atomic writer gives its temporary files.
bool is_temporary_file_name(std::string_view name);

// Removes what the atomic writer leaves behind when the process is killed between writing a
// temporary file and renaming it: the regular files in `folder` with a temporary file's name, last
// written before `older_than` (a write still under way in another process is newer). Nothing else
// is touched; failures are silent.
void remove_stale_temporary_files(const std::filesystem::path& folder, std::filesystem::file_time_type older_than);

// Pretty JSON as every launcher file is written: two-space indent and one "\n" at the end.
template <class BasicJson>
std::string pretty_json(const BasicJson& value) {
    return value.dump(2) + "\n";
}

}  // namespace quib::support
