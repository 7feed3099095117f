#pragma once
// Reading the device's records (from the engine's models answers and the model watch's lines) and
// the installed apps' model needs (from the page), and writing a snapshot back for the page.
//
// A record may come as a JSON object (members by key, unknown keys passed over) or as a JSON array
// (its fields in declared order; a short array leaves the later fields at their defaults, a long
// one is refused). Integers are whole numbers that fit 64 signed bits; optional fields take null as
// absent; lists must be arrays. One unreadable element makes a whole list unreadable.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device_models.hpp"
#include "support/strict_json.hpp"

namespace quib::models {

using core::Model;
using core::Npu;
using core::Snapshot;

// What one installed app declares about models, as the page sends it.
struct AppNeeds {
    std::string id;
    std::string name;                    // used in the verdict's sentence
    std::vector<std::string> needs;      // kinds it cannot start without, repeats kept
    std::vector<std::string> prefers;    // kinds it runs better with

    bool operator==(const AppNeeds&) const = default;
};

support::Read<Npu> read_npu_record(const support::JsonValue& value);
support::Read<Model> read_model(const support::JsonValue& value);
support::Read<std::vector<Model>> read_models(const support::JsonValue& value);
support::Read<Snapshot> read_snapshot(const support::JsonValue& value);
support::Read<AppNeeds> read_app_needs_record(const support::JsonValue& value);
support::Read<std::vector<AppNeeds>> read_app_needs(const support::JsonValue& value);

// An "npu" value of a watch line, read from a copy: nothing when it is not a readable Npu.
std::optional<Npu> read_npu(const nlohmann::json& value);
// The engine's models answer; a refusal means there is no snapshot.
support::Read<Snapshot> read_snapshot(const nlohmann::json& answer);

// The snapshot as the page gets it: every key present, absent figures as null, keys in byte order
// ("downloaded", "loaded", "npu"; within a model "capability", "id", "kind", "state", "units").
nlohmann::json snapshot_json(const Snapshot& snapshot);
nlohmann::json npu_json(const Npu& npu);
nlohmann::json model_json(const Model& model);

// The writers the models answer is built with; each adds one member to `object`.
void write_string_field(nlohmann::json& object, const std::string& key, const std::string& value);
void write_opt_string_field(nlohmann::json& object, const std::string& key, const std::optional<std::string>& value);
void write_opt_int_field(nlohmann::json& object, const std::string& key, const std::optional<std::int64_t>& value);
void write_bool_field(nlohmann::json& object, const std::string& key, bool value);
void write_string_list_field(nlohmann::json& object, const std::string& key, const std::vector<std::string>& value);
void write_models_field(nlohmann::json& object, const std::string& key, const std::vector<Model>& models);

}  // namespace quib::models
