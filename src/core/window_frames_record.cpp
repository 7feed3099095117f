/*
 * Converts between the text of windows.json and a FrameTable, and keeps the table's recording
 * order. The table pairs a list, oldest frame first, with an index from app id to list position;
 * the two must change together. Reading records the file's entries one by one through operator[],
 * so file order becomes recording order and the size limit applies. Writing walks the list, so
 * that order survives a save and a load.
 */
#include "core/window_frames_record.hpp"

namespace quib::core {

using support::JsonValue;

namespace {

support::Read<Frame> read_frame(const JsonValue& value) {
    if (!value.is_object()) return support::wrong_type("struct Frame", value);
    auto members = support::record_members(value, {"width", "height", "x", "y"});
    if (!members) return support::refuse(members.error());
    static constexpr std::string_view keys[] = {"width", "height", "x", "y"};
    // Filled in the order of `keys`, which must match the field order of Frame, as the return
    // below is positional.
    double numbers[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const JsonValue* member = (*members)[i];
        if (!member) return support::refuse("missing key " + std::string(keys[i]));
        auto number = support::read_f64(*member);
        if (!number) return support::in_member(keys[i], number.error());
        numbers[i] = *number;
    }
    return Frame{numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace

FrameTable::FrameTable(std::initializer_list<std::pair<std::string, Frame>> frames) {
    for (const auto& [id, frame] : frames) (*this)[id] = frame;
}

// The index holds iterators into its own list, so a copy must build new ones; copied iterators
// would point into `other`.
FrameTable::FrameTable(const FrameTable& other) : order_(other.order_) {
    for (auto it = order_.begin(); it != order_.end(); ++it) index_.emplace(it->first, it);
}

FrameTable& FrameTable::operator=(const FrameTable& other) {
    // The copy is finished before the move, so a failed allocation leaves this table as it was.
    if (this != &other) *this = FrameTable(other);
    return *this;
}

Frame& FrameTable::operator[](const std::string& app_id) {
    if (const auto found = index_.find(app_id); found != index_.end()) {
        // Splicing relinks the node, so the iterator in the index stays valid.
        order_.splice(order_.end(), order_, found->second);   // now the most recently recorded
        return found->second->second;
    }
    order_.emplace_back(app_id, Frame{});
    index_.emplace(app_id, std::prev(order_.end()));
    // The new entry is at the back: with 1000 kept, the 1001st drops one from the front.
    if (order_.size() > kept) drop_oldest(order_.size() - kept);
    return order_.back().second;
}

void FrameTable::drop_oldest(std::size_t count) {
    for (; count > 0 && !order_.empty(); --count) {
        // The index goes first, because its key is read from the node about to be freed.
        index_.erase(order_.front().first);
        order_.pop_front();
    }
}

// Unlike operator[], a lookup neither adds an id nor changes the order.
FrameTable::const_iterator FrameTable::find(const std::string& app_id) const {
    const auto found = index_.find(app_id);
    return found == index_.end() ? order_.end() : const_iterator(found->second);
}

support::Read<FrameTable> read_frames(std::string_view text) {
    auto parsed = support::parse_strict_json(text);
    if (!parsed) return support::refuse(parsed.error());
    if (!parsed->is_object()) return support::wrong_type("struct Frames", *parsed);
    auto members = support::record_members(*parsed, {"frames"});
    if (!members) return support::refuse(members.error());
    FrameTable table;
    const JsonValue* frames = (*members)[0];
    if (!frames) return table;
    if (!frames->is_object()) return support::in_member("frames", support::wrong_type("a map", *frames).reason);
    for (const auto& member : frames->members) {
        auto frame = read_frame(member.value);
        if (!frame) return support::in_member(member.key, frame.error());
        table[member.key] = *frame;   // a repeated id keeps its last frame, recorded last
    }
    return table;
}

nlohmann::ordered_json frames_json(const FrameTable& frames) {
    // An ordered object is needed: the plain json type sorts its keys, which would lose the
    // recording order.
    nlohmann::ordered_json table = nlohmann::ordered_json::object();
    for (const auto& [id, frame] : frames) {
        // The JSON writer puts null in place of a number that is not finite.
        nlohmann::ordered_json f = nlohmann::ordered_json::object();
        f["width"] = frame.width;
        f["height"] = frame.height;
        f["x"] = frame.x;
        f["y"] = frame.y;
        table[id] = std::move(f);
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["frames"] = std::move(table);
    return out;
}

}  // namespace quib::core
