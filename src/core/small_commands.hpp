#pragma once
// The commands about the launcher itself that belong to no subsystem, and the pure pieces they are
// made of. How each runs is its row's in the dispatcher's table: launcher_info, device_current,
// open_app_windows and settings_read are answered at once; quib_log reads from the disk, as a task;
// open_log is begun at once and answered once the desktop has said whether it showed the log;
// settings_write is queued at once and answered once saved.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command.hpp"

namespace quib::core {

CommandResult command_launcher_info(platform::Invocation&, Launcher&);
void command_quib_log(Task);
void command_open_log(Task);   // begun at once, answered once the desktop has said whether it showed the log
CommandResult command_device_current(platform::Invocation&, Launcher&);
CommandResult command_open_app_windows(platform::Invocation&, Launcher&);
CommandResult command_settings_read(platform::Invocation&, Launcher&);
void command_settings_write(Task);   // queued at once, answered once saved

// The ids of app windows among window labels: sorted by bytes, without repeats.
std::vector<std::string> app_window_ids(const std::vector<std::string>& labels);

// The "base" member of device.json in the settings folder, taken untouched (the last one when it is
// given twice); nothing when the file is missing, unreadable, not UTF-8, not one JSON value by the
// strict reader's rules, or "base" is not a string.
std::optional<std::string> read_device_base(const std::filesystem::path& settings_folder);
nlohmann::ordered_json device_record_json(const std::optional<std::string>& base);

}  // namespace quib::core
