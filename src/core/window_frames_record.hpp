#pragma once
// The last frame of every app window, as held in memory and as written to windows.json, with the
// file's reading rules. Free of the file itself (see window_frames.hpp), so the fuzzing build can
// take it too.

#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "support/strict_json.hpp"

namespace quib::core {

// In logical units (physical pixels divided by the window's scale factor when it was measured).
struct Frame {
    double width = 0;   // inner width
    double height = 0;  // inner height
    double x = 0;       // left edge of the outer frame
    double y = 0;       // top edge of the outer frame

    bool operator==(const Frame&) const = default;
};

// App id (the bare id, not the window label) -> its window's last frame. No particular order.
using FrameTable = std::unordered_map<std::string, Frame>;

// The record of windows.json.
struct Frames {
    FrameTable frames;
};

// The table from the text of windows.json: one object (other keys passed over) whose optional
// `frames` is an object of app id -> frame; a frame needs all four numbers, each key once. An app
// id given twice keeps its last frame. Any other fault refuses the whole text.
support::Read<FrameTable> read_frames(std::string_view text);

// {"frames": {id: {"width", "height", "x", "y"}}}, ids in the table's order; a number that is not
// finite is written as null.
nlohmann::ordered_json frames_json(const FrameTable& frames);

}  // namespace quib::core
