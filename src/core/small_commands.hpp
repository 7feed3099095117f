#pragma once
// The small commands the dispatcher answers itself (quib_log, which reads from the disk, as a task;
// open_log once the desktop has said whether it showed the log), and the pure pieces they are made of.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command.hpp"
#include "support/files.hpp"

namespace quib::core {

CommandResult command_launcher_info(platform::Invocation&, Launcher&);
void command_quib_log(Task);
void command_open_log(Task);   // begun at once, answered once the desktop has said whether it showed the log
CommandResult command_device_current(platform::Invocation&, Launcher&);
CommandResult command_open_app_windows(platform::Invocation&, Launcher&);
CommandResult command_settings_read(platform::Invocation&, Launcher&);
void command_settings_write(Task);   // queued at once, answered once saved

// The last `count` lines of a log, joined with "\n" (a "\r" before a line's "\n" dropped; a final
// "\n" starts no further line).
std::string last_lines(std::string_view text, std::uint64_t count);

// The answer quib_log gives for a log: `last_lines(text, count)`, where the text is the whole file
// when it holds at most `max_bytes`, otherwise its last `max_bytes` bytes from the first line that
// starts in them. Nothing when the file is missing, unreadable or that text is not UTF-8. The file
// is read from its end backwards, `block_bytes` at a time; only the pieces that hold the lines
// answered are kept, the rest of the text is judged and let go.
std::optional<std::string> read_log_lines(const std::filesystem::path& path, std::uint64_t count,
                                          std::size_t max_bytes, std::size_t block_bytes = std::size_t{64} << 10);
// The same for a file already opened (or not: nothing).
std::optional<std::string> read_log_lines(std::expected<support::OpenedFile, support::ReadFault> file, std::uint64_t count,
                                          std::size_t max_bytes, std::size_t block_bytes = std::size_t{64} << 10);

// The ids of app windows among window labels: sorted by bytes, without repeats.
std::vector<std::string> app_window_ids(const std::vector<std::string>& labels);

// The "base" member of device.json in the settings folder, taken untouched (the last one when it is
// given twice); nothing when the file is missing, unreadable, not UTF-8, not one JSON value by the
// strict reader's rules, or "base" is not a string.
std::optional<std::string> read_device_base(const std::filesystem::path& settings_folder);
nlohmann::ordered_json device_record_json(const std::optional<std::string>& base);

}  // namespace quib::core
