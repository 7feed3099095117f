#pragma once
// windows.json: the last frame of every app window, so an app window reopens where the user left it.
// Read once at start; written when an app window closes.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/read_at_start.hpp"
#include "core/window_frames_record.hpp"

namespace quib::core {

// windows.json in the settings folder.
std::filesystem::path frames_file(const std::filesystem::path& config_dir);

// The table from windows.json; any fault of the file gives an empty table, silently. A byte-order
// mark before the JSON (an editor may add one) is passed over. A file that is there but could not be
// read is named in `unreadable`: it is never written over.
ReadAtStart<FrameTable> read_window_frames_at_start(const std::filesystem::path& config_dir);
FrameTable load_window_frames(const std::filesystem::path& config_dir);

// Makes the folder (with its parents) and replaces windows.json with the table, pretty-printed, one
// "\n" at the end, never larger than a start reads (the least recently recorded frames are left
// out of a file that would be). Fails with "The window sizes could not be saved: {}." or "The window sizes could
// not be written: {}.".
std::expected<void, std::string> save_window_frames(const FrameTable& frames, const std::filesystem::path& config_dir);

// When the app windows write windows.json: as one of them closes, and as the launcher ends.
enum class FramesSaveTime { window_closing, exit };

// windows.json as the app windows write it. A file the start could not read (`unreadable`) is never
// written over: "The window sizes could not be saved: windows.json could not be read ({reason}), so
// it was left as it is." goes to launcher.log instead, since nobody asked for the save. A failure at
// the exit is written down there too, as nothing comes after it; at other times it is silent and the
// next save tries again. Whether the file holds the frames.
bool write_window_frames(const FrameTable& frames, const std::filesystem::path& config_dir,
                         const std::optional<std::string>& unreadable, FramesSaveTime when);

}  // namespace quib::core
