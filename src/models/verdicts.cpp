/*
 * Judges each app against one SnapshotIndex and builds the answer as a JSON object or as ready
 * JSON text. Both public routes go through verdicts_by_id, so they give the same verdicts. For one
 * app, the needed kinds that no loaded model serves go to plan_loads, whose plan then feeds the
 * "missing" list, the loadable flag and the sentence. The plan holds pointers into the index's
 * snapshot, so the index has to outlive it.
 */
#include "models/verdicts.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

#include "models/snapshot_index.hpp"
#include "platform/json_text.hpp"

namespace quib::models {
namespace {

nlohmann::json kind_checks(const SnapshotIndex& index, const std::vector<std::string>& kinds) {
    nlohmann::json checks = nlohmann::json::array();
    for (const auto& kind : kinds) {
        nlohmann::json check = nlohmann::json::object();
        write_string_field(check, "kind", kind);
        // Null means there is no snapshot to judge by, which keeps "not known" apart from false,
        // "known not to be loaded".
        check["loaded"] = index.snapshot() ? nlohmann::json(index.loaded_serves(kind)) : nlohmann::json(nullptr);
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
std::vector<MissingKind> plan_loads(const SnapshotIndex& index, const std::vector<std::string>& missing_kinds) {
    // Dereferences the snapshot without a check, so the caller must have made sure there is one;
    // app_verdict does. An absent figure stays absent through the whole loop, and then units rule
    // nothing out.
    std::optional<std::int64_t> free = index.snapshot()->npu.available;
    std::set<const Model*> picked;
    std::vector<MissingKind> plan;
    for (const auto& kind : missing_kinds) {
        MissingKind missing{kind};
        missing.on_disk = index.on_disk(kind);
        const Model* best = index.pick(kind, free, picked);
        missing.would_load = best;
        // The insert has to come before the tests on units, so that a pick is remembered even when
        // no figure can be subtracted. With 10 units free, a pick of 6 for the first kind leaves
        // 4, so a second kind whose only model takes 5 gets no pick. Had the first model served
        // both kinds, the second insert would fail and nothing more would be taken off.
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
    // The units are absent in two cases: nothing would be loaded, or the chosen model does not
    // state its units. "wouldLoad" tells them apart.
    write_opt_int_field(out, "units", missing.would_load ? missing.would_load->units : std::nullopt);
    write_opt_string_field(out, "wouldLoad",
                           missing.would_load ? std::optional<std::string>(missing.would_load->id) : std::nullopt);
    return out;
}

// Splits the kinds that cannot be loaded by cause: none on the disk at all, or some on the disk
// but none that fits what earlier picks left free. Kinds with a pick appear only in the opening
// sentence, so a fully loadable plan yields that sentence alone. Expects a plan with at least one
// entry.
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

nlohmann::json app_verdict(const SnapshotIndex& index, const AppNeeds& app) {
    nlohmann::json state = nlohmann::json::object();
    // These defaults hold for every state but "unmet": an app is held back only when a need is
    // known to be missing, not when the snapshot is absent.
    bool can_start = true;
    bool can_load_and_start = false;
    std::string sentence;
    // Tested before the snapshot, so an app without needs gets "noneDeclared" even when nothing is
    // known about the device.
    if (app.needs.empty()) {
        write_state_tag(state, "noneDeclared");
    } else if (!index.snapshot()) {
        write_state_tag(state, "unknown");
        write_string_list_field(state, "needs", app.needs);
        sentence = app.name + " needs your Kemro, and the quib could not ask it what is loaded.";
    } else {
        std::vector<std::string> missing_kinds;
        for (const auto& kind : app.needs) {
            if (!index.loaded_serves(kind)) missing_kinds.push_back(kind);
        }
        if (missing_kinds.empty()) {
            write_state_tag(state, "met");
        } else {
            const auto plan = plan_loads(index, missing_kinds);
            // One kind without a pick makes the whole app not loadable, even if the others could
            // be loaded.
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
    verdict["needs"] = kind_checks(index, app.needs);
    // Preferred kinds are only reported; they play no part in the state, the flags or the
    // sentence.
    verdict["prefers"] = kind_checks(index, app.prefers);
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
    // Stops before the last word, which is joined with "and" below. For a, b, c the loop builds
    // "a, b" and the return adds " and c". Writing i + 1 < size avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (i > 0) text += ", ";
        text += words[i];
    }
    return text + " and " + words.back();
}

nlohmann::json app_needs_verdicts(const std::optional<Snapshot>& snapshot, const std::vector<AppNeeds>& apps,
                                  const std::optional<nlohmann::json>& raw) {
    // The temporary index lives until the call returns, and the answer holds copies of its JSON,
    // so nothing in the result points back into it.
    return app_needs_verdicts(SnapshotIndex(snapshot), apps, raw);
}

namespace {

// Every app's verdict by its id; a repeated app id keeps the verdict of its later entry.
nlohmann::json verdicts_by_id(const SnapshotIndex& index, const std::vector<AppNeeds>& apps) {
    nlohmann::json needs = nlohmann::json::object();
    for (const auto& app : apps) needs[app.id] = app_verdict(index, app);
    return needs;
}

}  // namespace

nlohmann::json app_needs_verdicts(const SnapshotIndex& index, const std::vector<AppNeeds>& apps,
                                  const std::optional<nlohmann::json>& raw) {
    nlohmann::json answer = nlohmann::json::object();
    if (index.snapshot()) answer["models"] = index.snapshot_json();
    else if (raw) answer["models"] = *raw;
    else answer["models"] = nullptr;
    answer["shortBy"] = index.short_by();
    answer["needs"] = verdicts_by_id(index, apps);
    return answer;
}

std::string app_needs_answer_text(const SnapshotIndex& index, const std::vector<AppNeeds>& apps) {
    const std::string needs_text = platform::json_text(verdicts_by_id(index, apps));
    // The keys in byte order, as the JSON answer has them.
    std::string text;
    // The fixed pieces below take 10 + 9 + 11 + 1 = 31 characters, so 32 spare ones cover them and
    // the text is built without growing again. Renaming or adding a key changes that sum.
    text.reserve(index.snapshot_text().size() + needs_text.size() + index.short_by_text().size() + 32);
    text += R"({"models":)";
    text += index.snapshot_text();
    text += R"(,"needs":)";
    text += needs_text;
    text += R"(,"shortBy":)";
    text += index.short_by_text();
    text += '}';
    return text;
}

}  // namespace quib::models
