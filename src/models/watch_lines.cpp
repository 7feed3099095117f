/*
 * Turns one line of the model watch into a change, a problem or nothing, folds a change into a
 * snapshot, and writes it as JSON for the page. Reading is forgiving about optional members, where
 * a wrong type counts as absent, and strict about the few that identify a change. The event names
 * accepted on reading are the ones apply_model_change relies on: it tests for "unloaded" and
 * treats whatever else it gets as a loaded model.
 */
#include "models/watch_lines.hpp"

#include <algorithm>
#include <limits>

#include "engine/outcome.hpp"

namespace quib::models {
namespace {

// Stands in when an error line carries no message text.
constexpr std::string_view kSilentWatch = "The quib stopped watching your Kemro, and did not say why.";

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A whole number that fits 64 signed bits; a fraction or a larger number counts as absent.
std::optional<std::int64_t> int_member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    // Has to come before the is_number_integer test, which is true for unsigned values too.
    // 9223372036854775807 passes, while one more would turn negative in the cast and so counts as
    // absent.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

bool is_change_event(const std::string& event) { return event == "loaded" || event == "unloaded" || event == "changed"; }

nlohmann::ordered_json opt(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json opt(const std::optional<std::int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

WatchLine read_watch_line(std::string_view line) {
    const auto parsed = engine::parse_one_json_value(line);
    if (!parsed || !parsed->is_object()) return std::monostate{};
    const nlohmann::json& object = *parsed;

    // Looked for first, so a line with an "error" member is a problem whatever else it holds. An
    // error that is null or a bare string still counts and gets the stock sentence.
    if (const auto error = object.find("error"); error != object.end()) {
        if (error->is_object()) {
            if (auto message = string_member(*error, "message")) return WatchTrouble{std::move(*message)};
        }
        return WatchTrouble{std::string(kSilentWatch)};
    }

    const auto command = string_member(object, "command");
    auto event = string_member(object, "event");
    auto id = string_member(object, "id");
    // Without all of these the line is skipped silently; kind, units, state and npu may be
    // missing.
    if (!command || *command != "models" || !event || !is_change_event(*event) || !id) return std::monostate{};

    ModelChange change;
    change.event = std::move(*event);
    change.id = std::move(*id);
    change.kind = string_member(object, "kind");
    change.units = int_member(object, "units");
    change.state = string_member(object, "state");
    if (const auto npu = object.find("npu"); npu != object.end()) change.npu = read_npu(*npu);
    return change;
}

void apply_model_change(Snapshot& snapshot, const ModelChange& change) {
    // A change that did not say how the NPU stands leaves the known figures as they are.
    if (change.npu) snapshot.npu = *change.npu;
    const auto same_id = [&](const Model& model) { return model.id == change.id; };

    if (change.event == "unloaded") {
        const auto found = std::ranges::find_if(snapshot.loaded, same_id);
        // Unloading a model that is not in the loaded list leaves both lists alone, though the NPU
        // figures above have already been taken over.
        if (found == snapshot.loaded.end()) return;
        // Moved out before the erase, which ends the element's life in the list.
        Model model = std::move(*found);
        snapshot.loaded.erase(found);
        // An entry already on the disk list is kept as it is, so the id does not appear there
        // twice.
        if (std::ranges::any_of(snapshot.downloaded, same_id)) return;
        model.state.reset();
        snapshot.downloaded.push_back(std::move(model));
        std::ranges::stable_sort(snapshot.downloaded, {}, &Model::id);
        return;
    }

    // "loaded" and "changed" alike.
    std::erase_if(snapshot.downloaded, same_id);
    const auto found = std::ranges::find_if(snapshot.loaded, same_id);
    if (found == snapshot.loaded.end()) {
        snapshot.loaded.push_back(Model{change.id, change.kind, std::nullopt, change.units, change.state});
        return;
    }
    // Only what the change states is overwritten. A model known with 4 units keeps them when a
    // "changed" line brings nothing but a new state.
    if (change.kind) found->kind = change.kind;
    if (change.units) found->units = change.units;
    if (change.state) found->state = change.state;
}

nlohmann::ordered_json model_change_json(const ModelChange& change) {
    // A change without NPU figures still gives an "npu" object with its three keys, so the page
    // can read them without first testing for the object.
    const Npu npu = change.npu.value_or(Npu{});
    nlohmann::ordered_json npu_out = nlohmann::ordered_json::object();
    npu_out["total"] = opt(npu.total);
    npu_out["used"] = opt(npu.used);
    npu_out["available"] = opt(npu.available);

    // An ordered object keeps the order of assignment, so the order of these statements is the
    // order of the keys in the payload.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["event"] = change.event;
    out["id"] = change.id;
    out["kind"] = opt(change.kind);
    out["units"] = opt(change.units);
    out["state"] = opt(change.state);
    out["npu"] = std::move(npu_out);
    return out;
}

}  // namespace quib::models
