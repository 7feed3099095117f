#pragma once
// The model watch's output, one JSON object a line: a change of one model on the device, or a
// problem in words for the user. Pure: reading a line and applying a change run and keep nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "models/model_records.hpp"

namespace quib::models {

// One accepted change line. `npu` is absent when the line had no readable "npu".
struct ModelChange {
    std::string event;   // "loaded", "unloaded" or "changed"
    std::string id;
    std::optional<std::string> kind;
    std::optional<std::int64_t> units;
    std::optional<std::string> state;
    std::optional<Npu> npu;

    bool operator==(const ModelChange&) const = default;
};

// A problem the watch reported: the sentence for `models:trouble`.
struct WatchTrouble {
    std::string sentence;
    bool operator==(const WatchTrouble&) const = default;
};

// Nothing (a line to skip), a problem, or a change.
using WatchLine = std::variant<std::monostate, WatchTrouble, ModelChange>;

// `line` is one line of the output, valid UTF-8, without its line end and trimmed.
WatchLine read_watch_line(std::string_view line);

// Applies one change to a snapshot. The NPU figures follow the change only when it carried them;
// "unloaded" moves the model from the loaded list to the disk list (kept in id order), "loaded" and
// "changed" take it off the disk list and update or append it in the loaded list.
void apply_model_change(Snapshot& snapshot, const ModelChange& change);

// The payload of `models:change`: "event", "id", "kind", "units", "state", "npu" in this order, an
// absent figure as null.
nlohmann::ordered_json model_change_json(const ModelChange& change);

}  // namespace quib::models
