#pragma once
// The small commands the dispatcher answers itself (quib_log, which reads from the disk, as a task),
// and the pure pieces they are made of.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command.hpp"

namespace quib::core {

CommandResult command_launcher_info(platform::Invocation&, Launcher&);
void command_quib_log(Task);
CommandResult command_open_log(platform::Invocation&, Launcher&);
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
