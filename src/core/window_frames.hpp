#pragma once
// windows.json: the last frame of every app window, so an app window reopens where the user left it.
// Read once at start; written when an app window closes.

#include <expected>
#include <filesystem>
#include <string>

#include "core/window_frames_record.hpp"

namespace quib::core {

// windows.json in the settings folder.
std::filesystem::path frames_file(const std::filesystem::path& config_dir);

// The table from windows.json; any fault of the file gives an empty table, silently. A byte-order
// mark before the JSON (an editor may add one) is passed over.
FrameTable load_window_frames(const std::filesystem::path& config_dir);

// Makes the folder (with its parents) and replaces windows.json with the table, pretty-printed, one
// "\n" at the end, never larger than a start reads (the least recently recorded frames are left
// out of a file that would be). Fails with "The window sizes could not be saved: {}." or "The window sizes could
// not be written: {}.".
std::expected<void, std::string> save_window_frames(const FrameTable& frames, const std::filesystem::path& config_dir);

}  // namespace quib::core
