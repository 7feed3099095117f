#include "models/verdicts.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

namespace quib::models {
namespace {

bool serves(const Model& model, const std::string& kind) {
    return model.id == kind || (model.kind && *model.kind == kind);
}

bool loaded_serves(const Snapshot& snapshot, const std::string& kind) {
    return std::ranges::any_of(snapshot.loaded, [&](const Model& model) { return serves(model, kind); });
}

// Downloaded models whose units exceed the free units, by how many.
nlohmann::json short_by(const std::optional<Snapshot>& snapshot) {
    nlohmann::json out = nlohmann::json::object();
    if (!snapshot || !snapshot->npu.available) return out;
    const std::int64_t available = *snapshot->npu.available;
    for (const auto& model : snapshot->downloaded) {
        if (model.units && *model.units > available) {
            // The difference of two signed 64-bit figures, the larger first, is exact in unsigned
            // 64-bit arithmetic; it is written as the whole number it is.
            const auto difference = static_cast<std::uint64_t>(*model.units) - static_cast<std::uint64_t>(available);
            out[model.id] = difference > static_cast<std::uint64_t>(INT64_MAX)
                                ? nlohmann::json(difference)
                                : nlohmann::json(static_cast<std::int64_t>(difference));
        }
    }
    return out;
}

nlohmann::json kind_checks(const std::optional<Snapshot>& snapshot, const std::vector<std::string>& kinds) {
    nlohmann::json checks = nlohmann::json::array();
    for (const auto& kind : kinds) {
        nlohmann::json check = nlohmann::json::object();
        write_string_field(check, "kind", kind);
        check["loaded"] = snapshot ? nlohmann::json(loaded_serves(*snapshot, kind)) : nlohmann::json(nullptr);
        checks.push_back(std::move(check));
    }
    return checks;
}

struct MissingKind {
    std::string kind;
    const Model* would_load = nullptr;
    std::uint64_t on_disk = 0;
};

// The model loading would pick for each missing kind, in order. The free units drop by what each
// pick takes; a model already picked for an earlier kind is on the way to being loaded, so it fits
// at no further cost and is counted once.
std::vector<MissingKind> plan_loads(const Snapshot& snapshot, const std::vector<std::string>& missing_kinds) {
    std::optional<std::int64_t> free = snapshot.npu.available;
    std::set<const Model*> picked;
    std::vector<MissingKind> plan;
    for (const auto& kind : missing_kinds) {
        MissingKind missing{kind};
        const Model* best = nullptr;
        std::int64_t best_cost = 0;
        for (const auto& model : snapshot.downloaded) {
            if (!serves(model, kind)) continue;
            ++missing.on_disk;
            const bool already = picked.contains(&model);
            const bool fits = already || !model.units || !free || *model.units <= *free;
            if (!fits) continue;
            const std::int64_t cost = already ? 0 : model.units.value_or(0);
            // Fewest units first, then the id that sorts first by bytes, then the first in the list.
            if (!best || cost < best_cost || (cost == best_cost && model.id < best->id)) {
                best = &model;
                best_cost = cost;
            }
        }
        missing.would_load = best;
        if (best && picked.insert(best).second && free && best->units) {
            // Only a device reporting negative units could push the count past the range; it stops there.
            if (__builtin_sub_overflow(*free, *best->units, &*free)) *free = INT64_MAX;
        }
        plan.push_back(std::move(missing));
    }
    return plan;
}

nlohmann::json missing_json(const MissingKind& missing) {
    nlohmann::json out = nlohmann::json::object();
    write_string_field(out, "kind", missing.kind);
    out["onDisk"] = missing.on_disk;
    write_opt_int_field(out, "units", missing.would_load ? missing.would_load->units : std::nullopt);
    write_opt_string_field(out, "wouldLoad",
                           missing.would_load ? std::optional<std::string>(missing.would_load->id) : std::nullopt);
    return out;
}

std::string unmet_sentence(const std::string& name, const std::vector<MissingKind>& plan) {
    std::vector<std::string> kinds, absent, tight;
    for (const auto& missing : plan) {
        kinds.push_back(missing.kind);
        if (missing.would_load) continue;
        (missing.on_disk == 0 ? absent : tight).push_back(missing.kind);
    }
    std::string sentence = kinds.size() == 1
                               ? name + " needs a " + kinds.front() + " model, and your Kemro has not got one loaded."
                               : name + " needs " + join_words(kinds) + " models, and your Kemro has not got them loaded.";
    if (!absent.empty()) {
        sentence += " There is no " + join_words(absent) + " model on it to load; download one in KemroOS first.";
    }
    if (!tight.empty()) {
        sentence += " Nothing it has for " + join_words(tight) +
                    " fits in the NPU units that are free; unload something first.";
    }
    return sentence;
}

nlohmann::json app_verdict(const std::optional<Snapshot>& snapshot, const AppNeeds& app) {
    nlohmann::json state = nlohmann::json::object();
    bool can_start = true;
    bool can_load_and_start = false;
    std::string sentence;
    if (app.needs.empty()) {
        write_state_tag(state, "noneDeclared");
    } else if (!snapshot) {
        write_state_tag(state, "unknown");
        write_string_list_field(state, "needs", app.needs);
        sentence = app.name + " needs your Kemro, and the quib could not ask it what is loaded.";
    } else {
        std::vector<std::string> missing_kinds;
        for (const auto& kind : app.needs) {
            if (!loaded_serves(*snapshot, kind)) missing_kinds.push_back(kind);
        }
        if (missing_kinds.empty()) {
            write_state_tag(state, "met");
        } else {
            const auto plan = plan_loads(*snapshot, missing_kinds);
            const bool loadable = std::ranges::all_of(plan, [](const MissingKind& m) { return m.would_load != nullptr; });
            nlohmann::json missing = nlohmann::json::array();
            for (const auto& one : plan) missing.push_back(missing_json(one));
            write_state_tag(state, "unmet");
            write_bool_field(state, "loadable", loadable);
            state["missing"] = std::move(missing);
            can_start = false;
            can_load_and_start = loadable;
            sentence = unmet_sentence(app.name, plan);
        }
    }
    nlohmann::json verdict = nlohmann::json::object();
    verdict["needs"] = kind_checks(snapshot, app.needs);
    verdict["prefers"] = kind_checks(snapshot, app.prefers);
    verdict["state"] = std::move(state);
    write_bool_field(verdict, "canStart", can_start);
    write_bool_field(verdict, "canLoadAndStart", can_load_and_start);
    write_string_field(verdict, "sentence", sentence);
    return verdict;
}

}  // namespace

void write_state_tag(nlohmann::json& object, const std::string& state) { write_string_field(object, "state", state); }

std::string join_words(const std::vector<std::string>& words) {
    if (words.empty()) return {};
    if (words.size() == 1) return words.front();
    std::string text;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (i > 0) text += ", ";
        text += words[i];
    }
    return text + " and " + words.back();
}

nlohmann::json app_needs_verdicts(const std::optional<Snapshot>& snapshot, const std::vector<AppNeeds>& apps,
                                  const std::optional<nlohmann::json>& raw) {
    nlohmann::json answer = nlohmann::json::object();
    if (snapshot) answer["models"] = snapshot_json(*snapshot);
    else if (raw) answer["models"] = *raw;
    else answer["models"] = nullptr;
    answer["shortBy"] = short_by(snapshot);
    nlohmann::json needs = nlohmann::json::object();
    // A repeated app id keeps the verdict of its later entry.
    for (const auto& app : apps) needs[app.id] = app_verdict(snapshot, app);
    answer["needs"] = std::move(needs);
    return answer;
}

}  // namespace quib::models
