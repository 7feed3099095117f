#pragma once
// An app's quib.log as quib_log shows it: its last lines, read from the end of the file. Pure of
// GTK; reads from the disk, so it runs off the GTK thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/files.hpp"

namespace quib::core {

// The most of a log that is read: its last 4 MiB. The log view shows the last 100,000 characters,
// and a runaway log must neither exhaust memory nor hide the lines it ends with.
inline constexpr std::size_t kLogReadLimit = std::size_t{4} << 20;

// The last `count` lines of a log, joined with "\n" (a "\r" before a line's "\n" dropped; a final
// "\n" starts no further line).
std::string last_lines(std::string_view text, std::uint64_t count);

// `last_lines(text, count)`, where the text is the whole file when it holds at most `max_bytes`,
// otherwise its last `max_bytes` bytes without a character the cut went through (the continuation
// bytes they begin with, at most three). So a last line longer than that shows its end. Nothing when
// the file is missing, unreadable or that text is not UTF-8. The file is read from its end backwards,
// `block_bytes` at a time; only the pieces that hold the lines answered are kept, the rest of the
// text is judged and let go.
std::optional<std::string> read_log_end(std::expected<support::OpenedFile, support::ReadFault> file,
                                        std::uint64_t count, std::size_t max_bytes = kLogReadLimit,
                                        std::size_t block_bytes = std::size_t{64} << 10);

// The log of the app whose folder in `apps_folder` is `id` (the apps folder's own quib.log for the
// empty id), its last `count` lines as read_log_end gives them. The file is opened only inside
// `apps_folder` and never through a link in its place: a link could lead the page to the device's
// key. `id` must pass support::is_log_folder_app_id.
std::optional<std::string> read_app_log(const std::filesystem::path& apps_folder, const std::string& id,
                                        std::uint64_t count);

}  // namespace quib::core
