#pragma once
// The last frame of every app window, as held in memory and as written to windows.json, with the
// file's reading rules. Free of the file itself (see window_frames.hpp), so the fuzzing build can
// take it too.

#include <cstddef>
#include <initializer_list>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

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

// App id (the bare id, not the window label) -> its window's last frame, in the order the frames
// were recorded: the least recently recorded first. It keeps at most `kept` frames; recording one
// more lets the least recently recorded go, so windows.json stays far below what a start reads
// however many apps come and go.
class FrameTable {
public:
    using Entry = std::pair<const std::string, Frame>;
    using const_iterator = std::list<Entry>::const_iterator;

    static constexpr std::size_t kept = 1000;

    FrameTable() = default;
    // Recorded in the order given.
    FrameTable(std::initializer_list<std::pair<std::string, Frame>> frames);
    FrameTable(const FrameTable& other);
    FrameTable& operator=(const FrameTable& other);
    FrameTable(FrameTable&&) = default;
    FrameTable& operator=(FrameTable&&) = default;

    // The frame of `app_id`, recorded now: it becomes the most recently recorded (a new id starts
    // with a zero frame).
    Frame& operator[](const std::string& app_id);
    // Lets the `count` least recently recorded frames go.
    void drop_oldest(std::size_t count);

    const_iterator find(const std::string& app_id) const;
    const_iterator begin() const { return order_.begin(); }
    const_iterator end() const { return order_.end(); }
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }

    // The same frames recorded in the same order.
    bool operator==(const FrameTable& other) const { return order_ == other.order_; }

private:
    std::list<Entry> order_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// The record of windows.json.
struct Frames {
    FrameTable frames;
};

// The table from the text of windows.json: one object (other keys passed over) whose optional
// `frames` is an object of app id -> frame; a frame needs all four numbers, each key once. Any
// fault refuses the whole text. The frames count as recorded in the order they are written, so an
// app id given twice keeps its last frame, and of more frames than the table keeps the last ones
// stay.
support::Read<FrameTable> read_frames(std::string_view text);

// {"frames": {id: {"width", "height", "x", "y"}}}, ids in the table's order; a number that is not
// finite is written as null.
nlohmann::ordered_json frames_json(const FrameTable& frames);

}  // namespace quib::core
