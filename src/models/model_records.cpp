/*
 * Turns parsed JSON into the models' record structs and turns those structs back into JSON. Input
 * held as nlohmann::json first goes through strict_copy to become a JsonValue; record_fields then
 * lays its fields out by position, and the small field readers fill a default-built struct from
 * them. A refusal stops the reading at once and travels outward, gaining the member key or list
 * position at each level it passes. The writers go the other way, building each object one member
 * at a time.
 */
#include "models/model_records.hpp"

#include <initializer_list>
#include <string_view>

namespace quib::models {

using support::JsonValue;
using support::Read;

namespace {

// The fields of a record, by key for an object and by position for an array, in declared order;
// nullptr where a field is not given.
Read<std::vector<const JsonValue*>> record_fields(const JsonValue& value, std::initializer_list<std::string_view> keys,
                                                  std::string_view expected) {
    if (value.is_object()) return support::record_members(value, keys);
    if (!value.is_array()) return support::wrong_type(expected, value);
    // With three keys, an array of four is refused as "expected at most 3 fields, got 4", while an
    // array of one passes and leaves the other two slots null.
    if (value.items.size() > keys.size()) {
        return support::refuse("expected at most " + std::to_string(keys.size()) + " fields, got " +
                               std::to_string(value.items.size()));
    }
    // The slots point into `value` and copy nothing, so `value` must outlive the returned vector.
    std::vector<const JsonValue*> fields(keys.size(), nullptr);
    for (std::size_t i = 0; i < value.items.size(); ++i) fields[i] = &value.items[i];
    return fields;
}

support::Refusal missing(std::string_view key) { return support::refuse("missing key " + std::string(key)); }

// Each reader below leaves `out` as it was and gives the refusal, naming the field, when the field
// does not read; a field that is not given keeps the default already in `out`.

std::optional<support::Refusal> required_string(const JsonValue* field, std::string_view key, std::string& out) {
    // Only a field that is not given counts as missing; a null that is given goes on to
    // read_string like any other value.
    if (!field) return missing(key);
    auto read = support::read_string(*field);
    if (!read) return support::in_member(key, read.error());
    out = std::move(*read);
    return std::nullopt;
}

std::optional<support::Refusal> opt_string(const JsonValue* field, std::string_view key,
                                           std::optional<std::string>& out) {
    if (!field) return std::nullopt;
    auto read = support::read_opt_string(*field);
    if (!read) return support::in_member(key, read.error());
    out = std::move(*read);
    return std::nullopt;
}

std::optional<support::Refusal> opt_int(const JsonValue* field, std::string_view key,
                                        std::optional<std::int64_t>& out) {
    // Null has to be caught before read_i64, which yields a plain number and has no way to say
    // "absent".
    if (!field || field->is_null()) return std::nullopt;
    auto read = support::read_i64(*field);
    if (!read) return support::in_member(key, read.error());
    out = *read;
    return std::nullopt;
}

std::optional<support::Refusal> string_list(const JsonValue* field, std::string_view key,
                                            std::vector<std::string>& out) {
    if (!field) return std::nullopt;
    // Only the reason is taken from the refusal, so that in_member can build a new one that also
    // names the key.
    if (!field->is_array()) return support::in_member(key, support::wrong_type("a list of strings", *field).reason);
    // Collected aside and moved into `out` only after the last element has read, so a failure
    // halfway leaves no partial list behind. Positions in the message count from zero: a bad third
    // element is reported "at position 2".
    std::vector<std::string> list;
    list.reserve(field->items.size());
    for (std::size_t i = 0; i < field->items.size(); ++i) {
        auto read = support::read_string(field->items[i]);
        if (!read) return support::in_member(key, "at position " + std::to_string(i) + ", " + read.error());
        list.push_back(std::move(*read));
    }
    out = std::move(list);
    return std::nullopt;
}

// `read_one` takes one element and returns a Read of T. The first refusal ends the loop and the
// elements already read are discarded. The position is put in front of the element's own error,
// and a caller such as read_snapshot then adds the member the list came from.
template <class T, class Reader>
Read<std::vector<T>> read_list(const JsonValue& value, Reader read_one) {
    if (!value.is_array()) return support::wrong_type("a list", value);
    std::vector<T> list;
    list.reserve(value.items.size());
    for (std::size_t i = 0; i < value.items.size(); ++i) {
        auto one = read_one(value.items[i]);
        if (!one) return support::refuse("at position " + std::to_string(i) + ", " + one.error());
        list.push_back(std::move(*one));
    }
    return list;
}

// Both branches are spelled out as nlohmann::json because the conditional operator needs one
// common type; an empty optional becomes JSON null.
nlohmann::json opt_string_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json opt_int_json(const std::optional<std::int64_t>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// The key list does two jobs: it names the members of an object and sets the order of an array,
// and the indexes into `f` must follow it. The array [8, 3] gives total 8, used 3 and no available
// figure.
Read<Npu> read_npu_record(const JsonValue& value) {
    auto fields = record_fields(value, {"total", "used", "available"}, "an Npu object or array");
    if (!fields) return support::refuse(fields.error());
    const auto& f = *fields;
    Npu npu;
    // `r` holds a value only on a refusal, so fields are checked in declared order and the first
    // bad one is the one reported.
    if (auto r = opt_int(f[0], "total", npu.total)) return std::move(*r);
    if (auto r = opt_int(f[1], "used", npu.used)) return std::move(*r);
    if (auto r = opt_int(f[2], "available", npu.available)) return std::move(*r);
    return npu;
}

// The id alone is required: ["m"] reads as a model with that id and defaults elsewhere, while []
// is refused for the missing key.
Read<Model> read_model(const JsonValue& value) {
    auto fields = record_fields(value, {"id", "kind", "capability", "units", "state"}, "a Model object or array");
    if (!fields) return support::refuse(fields.error());
    const auto& f = *fields;
    Model model;
    if (auto r = required_string(f[0], "id", model.id)) return std::move(*r);
    if (auto r = opt_string(f[1], "kind", model.kind)) return std::move(*r);
    if (auto r = opt_string(f[2], "capability", model.capability)) return std::move(*r);
    if (auto r = opt_int(f[3], "units", model.units)) return std::move(*r);
    if (auto r = opt_string(f[4], "state", model.state)) return std::move(*r);
    return model;
}

// An empty array gives an empty vector; null is not an array and is refused.
Read<std::vector<Model>> read_models(const JsonValue& value) { return read_list<Model>(value, read_model); }

Read<Snapshot> read_snapshot(const JsonValue& value) {
    auto fields = record_fields(value, {"npu", "loaded", "downloaded"}, "a Snapshot object or array");
    if (!fields) return support::refuse(fields.error());
    const auto& f = *fields;
    Snapshot snapshot;
    // A part that is not given keeps its default, so [] reads as a default snapshot. A null in an
    // array slot does count as given, and read_npu_record refuses it as neither object nor array.
    if (f[0]) {
        auto npu = read_npu_record(*f[0]);
        if (!npu) return support::in_member("npu", npu.error());
        snapshot.npu = *npu;
    }
    if (f[1]) {
        auto loaded = read_models(*f[1]);
        if (!loaded) return support::in_member("loaded", loaded.error());
        snapshot.loaded = std::move(*loaded);
    }
    if (f[2]) {
        auto downloaded = read_models(*f[2]);
        if (!downloaded) return support::in_member("downloaded", downloaded.error());
        snapshot.downloaded = std::move(*downloaded);
    }
    return snapshot;
}

// Both id and name are required, so the array form needs at least two fields; the two lists may be
// left out.
Read<AppNeeds> read_app_needs_record(const JsonValue& value) {
    auto fields = record_fields(value, {"id", "name", "needs", "prefers"}, "an AppNeeds object or array");
    if (!fields) return support::refuse(fields.error());
    const auto& f = *fields;
    AppNeeds app;
    if (auto r = required_string(f[0], "id", app.id)) return std::move(*r);
    if (auto r = required_string(f[1], "name", app.name)) return std::move(*r);
    if (auto r = string_list(f[2], "needs", app.needs)) return std::move(*r);
    if (auto r = string_list(f[3], "prefers", app.prefers)) return std::move(*r);
    return app;
}

Read<std::vector<AppNeeds>> read_app_needs(const JsonValue& value) {
    return read_list<AppNeeds>(value, read_app_needs_record);
}

namespace {

// A value the engine's answer already carries, read again by the one strict reader from its text.
Read<JsonValue> strict_copy(const nlohmann::json& value) {
    // Compact output with non-ASCII text left as it is. The replace handler puts U+FFFD in place
    // of invalid UTF-8, where the default handler would make dump throw.
    return support::parse_strict_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// A failure of either step gives nullopt, and the reason is dropped.
std::optional<Npu> read_npu(const nlohmann::json& value) {
    auto copy = strict_copy(value);
    if (!copy) return std::nullopt;
    auto npu = read_npu_record(*copy);
    if (!npu) return std::nullopt;
    return *npu;
}

Read<Snapshot> read_snapshot(const nlohmann::json& answer) {
    auto value = strict_copy(answer);
    if (!value) return support::refuse(value.error());
    // `*value` is a JsonValue, so this picks the other overload and does not recurse.
    return read_snapshot(*value);
}

void write_string_field(nlohmann::json& object, const std::string& key, const std::string& value) {
    // Adds the member or overwrites one already under that key. A null `object` becomes an object
    // here; an array or a plain value makes operator[] throw.
    object[key] = value;
}

void write_opt_string_field(nlohmann::json& object, const std::string& key, const std::optional<std::string>& value) {
    object[key] = opt_string_json(value);
}

void write_opt_int_field(nlohmann::json& object, const std::string& key, const std::optional<std::int64_t>& value) {
    object[key] = opt_int_json(value);
}

void write_bool_field(nlohmann::json& object, const std::string& key, bool value) { object[key] = value; }

void write_string_list_field(nlohmann::json& object, const std::string& key, const std::vector<std::string>& value) {
    object[key] = value;
}

void write_models_field(nlohmann::json& object, const std::string& key, const std::vector<Model>& models) {
    // Made an array explicitly, since a default-built json is null and an empty model list must be
    // written as [].
    nlohmann::json list = nlohmann::json::array();
    for (const auto& model : models) list.push_back(model_json(model));
    object[key] = std::move(list);
}

nlohmann::json npu_json(const Npu& npu) {
    nlohmann::json out = nlohmann::json::object();
    write_opt_int_field(out, "total", npu.total);
    write_opt_int_field(out, "used", npu.used);
    write_opt_int_field(out, "available", npu.available);
    return out;
}

// The sorted key order comes from nlohmann::json's own object map, so the order of these calls
// does not affect the output. The key names must match those in read_model for a written model to
// read back.
nlohmann::json model_json(const Model& model) {
    nlohmann::json out = nlohmann::json::object();
    write_string_field(out, "id", model.id);
    write_opt_string_field(out, "kind", model.kind);
    write_opt_string_field(out, "capability", model.capability);
    write_opt_int_field(out, "units", model.units);
    write_opt_string_field(out, "state", model.state);
    return out;
}

nlohmann::json snapshot_json(const Snapshot& snapshot) {
    nlohmann::json out = nlohmann::json::object();
    out["npu"] = npu_json(snapshot.npu);
    write_models_field(out, "loaded", snapshot.loaded);
    write_models_field(out, "downloaded", snapshot.downloaded);
    return out;
}

}  // namespace quib::models
