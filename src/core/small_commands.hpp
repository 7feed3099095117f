#pragma once
// The small commands the dispatcher answers itself, and the pure pieces they are made of.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command.hpp"

namespace quib::core {

CommandResult command_launcher_info(platform::Invocation&, Launcher&);
CommandResult command_quib_log(platform::Invocation&, Launcher&);
CommandResult command_open_log(platform::Invocation&, Launcher&);
CommandResult command_device_current(platform::Invocation&, Launcher&);
CommandResult command_open_app_windows(platform::Invocation&, Launcher&);
CommandResult command_settings_read(platform::Invocation&, Launcher&);
CommandResult command_settings_write(platform::Invocation&, Launcher&);

// The last `count` lines of a log, joined with "\n" (a "\r" before a line's "\n" dropped; a final
// "\n" starts no further line).
std::string last_lines(std::string_view text, std::uint64_t count);

// The text of a log as quib_log reads it: the whole file when it holds at most `max_bytes`,
// otherwise its last `max_bytes` bytes from the first line that starts in them. Nothing when the
// file is missing, unreadable or what is read is not UTF-8.
std::optional<std::string> read_log_text(const std::filesystem::path& path, std::size_t max_bytes);

// Whether an id may name a folder of the apps folder for its log: no "/", ":", "\" or "..".
bool is_safe_log_id(std::string_view id);

// The ids of app windows among window labels: sorted by bytes, without repeats.
std::vector<std::string> app_window_ids(const std::vector<std::string>& labels);

// The "base" member of device.json in the settings folder, taken untouched (the last one when it is
// given twice); nothing when the file is missing, unreadable, not UTF-8, not one JSON value by the
// strict reader's rules, or "base" is not a string.
std::optional<std::string> read_device_base(const std::filesystem::path& settings_folder);
nlohmann::ordered_json device_record_json(const std::optional<std::string>& base);

}  // namespace quib::core
