// The verdicts' lookups against the plain rule they stand for: scan the loaded list for a model whose
// id or kind is the kind asked, and scan the disk list for the model loading would pick. Kinds are
// compared byte for byte (case and spacing count), and a large device gives the same answers.

#include "models/snapshot_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "models/verdicts.hpp"

namespace quib::models {
namespace {

Model model(std::string id, std::optional<std::string> kind = {}, std::optional<std::int64_t> units = {}) {
    return Model{std::move(id), std::move(kind), std::nullopt, units, std::nullopt};
}

// The plain rule, written as a scan of the lists.
bool serves(const Model& model, const std::string& kind) {
    // One match is enough, and a model that matches on both id and kind still counts once. Without
    // a kind only the id can match.
    return model.id == kind || (model.kind && *model.kind == kind);
}

bool scan_loaded(const Snapshot& snapshot, const std::string& kind) {
    return std::ranges::any_of(snapshot.loaded, [&](const Model& m) { return serves(m, kind); });
}

std::uint64_t scan_on_disk(const Snapshot& snapshot, const std::string& kind) {
    return std::ranges::count_if(snapshot.downloaded, [&](const Model& m) { return serves(m, kind); });
}

// Models are told apart by address, since ids may repeat. picked must therefore point into the
// downloaded list of the very snapshot passed in, and the result does too. Null means that nothing
// on the disk both serves the kind and fits.
const Model* scan_pick(const Snapshot& snapshot, const std::string& kind, std::optional<std::int64_t> free,
                       const std::set<const Model*>& picked) {
    const Model* best = nullptr;
    std::int64_t best_cost = 0;
    for (const auto& m : snapshot.downloaded) {
        if (!serves(m, kind)) continue;
        const bool already = picked.contains(&m);
        // A model is passed over only when it is not picked yet, its units and the free units are
        // both known, and it needs more than is free. An unknown figure never rules a model out.
        if (!(already || !m.units || !free || *m.units <= *free)) continue;
        // A picked model costs 0, and so does one of unknown units. The lowest cost wins, then the
        // lower id in byte order, then the earlier place in the list: of two models named a at 3
        // units the first stays, since neither comparison below holds for the second.
        const std::int64_t cost = already ? 0 : m.units.value_or(0);
        if (!best || cost < best_cost || (cost == best_cost && m.id < best->id)) {
            best = &m;
            best_cost = cost;
        }
    }
    return best;
}

struct LookupCase {
    const char* name;
    Snapshot snapshot;
    std::vector<std::string> kinds;                  // each asked on its own
    std::vector<std::optional<std::int64_t>> frees;  // each tried
    std::vector<std::size_t> picked;                 // positions on the disk taken earlier
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LookupCases : public testing::TestWithParam<LookupCase> {};

TEST_P(LookupCases, AnswerAsTheScanDoes) {
    const auto& c = GetParam();
    const SnapshotIndex index(c.snapshot);
    // The scans read the index's own snapshot and not c.snapshot, because picks are compared as
    // pointers and equal models in another copy would have other addresses.
    const Snapshot& snapshot = *index.snapshot();
    std::set<const Model*> picked;
    for (const auto at : c.picked) picked.insert(&snapshot.downloaded.at(at));
    for (const auto& kind : c.kinds) {
        EXPECT_EQ(index.loaded_serves(kind), scan_loaded(snapshot, kind)) << "[" << kind << "]";
        EXPECT_EQ(index.on_disk(kind), scan_on_disk(snapshot, kind)) << "[" << kind << "]";
        for (const auto& free : c.frees) {
            EXPECT_EQ(index.pick(kind, free, picked), scan_pick(snapshot, kind, free, picked))
                << "[" << kind << "] free " << (free ? std::to_string(*free) : "unknown");
            EXPECT_EQ(index.pick(kind, free, {}), scan_pick(snapshot, kind, free, {}))
                << "[" << kind << "] nothing picked, free " << (free ? std::to_string(*free) : "unknown");
        }
    }
}

// The two accented entries look alike but differ in bytes: one is the single character U+00E9, the
// other an e followed by the combining accent U+0301. Neither may match the other.
const std::vector<std::string> kSpellings = {"llm", "LLM", "Llm", " llm", "llm ", "l lm", "", "llm-small",
                                             "LLM-small", "chat", "\xC3\xA9", "e\xCC\x81", "vision"};
const std::vector<std::optional<std::int64_t>> kFrees = {std::nullopt, -3, -1, 0, 1, 2, 3, 4, 100, INT64_MAX};

// In the second case on_disk("llm") is 3, not 4, though the first model matches by both id and
// kind. In the fourth, big and v are picked: asked for llm with 0 free, big costs nothing, ties
// with none, whose units are unknown, and wins by id, while small needs 1 and is passed over. With
// nothing picked, the answer there is none.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupCases,
    testing::Values(
        LookupCase{"case_and_spacing_are_kept",
                   Snapshot{{}, {model("llm-small", "llm", 4), model(" chat", "Vision ")},
                            {model("LLM", "chat", 2), model("llm ", "llm", 3), model("x", " llm", 1),
                             model("\xC3\xA9", "e\xCC\x81", 1)}},
                   kSpellings, kFrees, {}},
        LookupCase{"an_id_that_is_its_own_kind_counts_once",
                   Snapshot{{}, {model("llm", "llm")}, {model("llm", "llm", 2), model("a", "llm", 2), model("llm")}},
                   kSpellings, kFrees, {0}},
        LookupCase{"equal_units_fall_to_the_id_then_the_list",
                   Snapshot{{}, {}, {model("b", "llm", 3), model("a", "llm", 3), model("a", "llm", 3), model("A", "llm", 3),
                                     model("c", "llm", 2), model("z", "llm"), model("y", "llm"), model("y", "llm")}},
                   kSpellings, kFrees, {}},
        LookupCase{"picked_models_cost_nothing",
                   Snapshot{{}, {}, {model("big", "llm", 9), model("small", "llm", 1), model("none", "llm"),
                                     model("big", "chat", 9), model("v", "vision", 5)}},
                   kSpellings, kFrees, {0, 4}},
        LookupCase{"the_cheapest_picked_leaves_the_next_one",
                   Snapshot{{}, {}, {model("a", "llm", 1), model("b", "llm", 2), model("c", "llm"), model("d", "llm")}},
                   kSpellings, kFrees, {0, 2}},
        LookupCase{"negative_and_zero_units",
                   Snapshot{{}, {}, {model("n", "llm", -2), model("m", "llm", -5), model("z", "llm", 0), model("free", "llm"),
                                     model("INT", "llm", INT64_MIN), model("max", "llm", INT64_MAX)}},
                   kSpellings, kFrees, {1}},
        LookupCase{"an_empty_device", Snapshot{}, kSpellings, kFrees, {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(SnapshotIndex, WithoutASnapshotNothingServes) {
    // Having no snapshot is not the same as the empty device above: here the JSON is null, not a
    // snapshot with empty lists.
    const SnapshotIndex index(std::nullopt);
    EXPECT_FALSE(index.loaded_serves("llm"));
    EXPECT_EQ(index.on_disk("llm"), 0u);
    EXPECT_EQ(index.pick("llm", std::nullopt, {}), nullptr);
    EXPECT_EQ(index.snapshot_json(), nullptr);
}

// A device of 20,000 models and 2,000 apps: every app's verdict says what the scans say. (The scans
// it is checked against cost apps times models; under the sanitizers on a busy machine a device five
// times larger took longer than a test may.)
TEST(SnapshotIndex, ALargeDeviceGetsTheScansAnswers) {
    Snapshot snapshot;
    snapshot.npu = Npu{1000, 990, 10};
    const std::vector<std::string> kinds = {"llm", "LLM", "chat", "vision", "speech", " ocr", "depth", "embed"};
    for (std::int64_t i = 0; i < 20'000; ++i) {
        // 7919 leaves 7 when divided by 8, so the kinds are walked backwards, llm, embed, depth
        // and so on, and each gets the same share.
        const std::string& kind = kinds[static_cast<std::size_t>(i * 7919) % kinds.size()];
        std::optional<std::int64_t> units;
        // Every fifth model has unknown units; the others get 6 to 44, as i = 1 gives 36. With 10
        // units free, most of the measured models do not fit.
        if (i % 5 != 0) units = 5 + (i * 31) % 40;
        // Ids repeat (about one in three is shared), so ties on units and id occur.
        auto m = model("m" + std::to_string((i * 104729) % 14'000), kind, units);
        if (i % 200 == 3) snapshot.loaded.push_back(m);
        else snapshot.downloaded.push_back(std::move(m));
    }
    // "speech" and "depth" are nowhere loaded, and "vision" only on the disk.
    std::erase_if(snapshot.loaded, [](const Model& m) { return *m.kind != "llm" && *m.kind != "chat"; });
    // Needs made of the kinds (some of them ids, some spelt differently), in many combinations.
    const std::vector<std::string> wants = {"llm", "vision", "speech", "depth", "Vision", "ocr", " ocr", "m42",
                                            "m77777", "embed", "chat", "nothing"};
    std::vector<AppNeeds> apps;
    for (int i = 0; i < 2000; ++i) {
        AppNeeds app{"app-" + std::to_string(i), "App " + std::to_string(i), {}, {}};
        for (std::size_t w = 0; w < wants.size(); ++w) {
            // The bits of i choose the needs: app-0 has none, app-1 needs llm, app-2 and app-3
            // both need only vision, and app-4 needs llm and speech. Such repeats let apps share a
            // plan below.
            if ((i >> w) % 3 == 1) app.needs.push_back(wants[w]);
            if ((i + static_cast<int>(w)) % 7 == 0) app.prefers.push_back(wants[w]);
        }
        apps.push_back(std::move(app));
    }

    const auto index = std::make_shared<const SnapshotIndex>(snapshot);
    const auto answer = app_needs_verdicts(*index, apps, std::nullopt);
    ASSERT_EQ(answer["needs"].size(), apps.size());
    EXPECT_EQ(answer["models"], snapshot_json(snapshot));
    EXPECT_EQ(answer, app_needs_verdicts(std::optional<Snapshot>(snapshot), apps, std::nullopt));

    // The plan for each set of needs, by the scans; apps sharing needs share it.
    struct Planned {
        std::vector<bool> loaded;
        std::vector<std::tuple<std::string, std::uint64_t, const Model*>> missing;
    };
    // The key is the ordered list, repeats included, because an earlier need can use up units or
    // pick a model that a later one reuses.
    std::map<std::vector<std::string>, Planned> plans;
    std::size_t unmet = 0, loadable = 0;
    for (const auto& app : apps) {
        auto [it, fresh] = plans.try_emplace(app.needs);
        if (fresh) {
            std::optional<std::int64_t> free = snapshot.npu.available;
            std::set<const Model*> picked;
            for (const auto& kind : app.needs) {
                it->second.loaded.push_back(scan_loaded(snapshot, kind));
                if (it->second.loaded.back()) continue;
                const Model* best = scan_pick(snapshot, kind, free, picked);
                // insert(best).second is true only the first time, so a model that serves two
                // needs is charged once. A pick of 6 units would take 10 free to 4; unknown units
                // charge nothing, and a kind without a pick leaves free as it was.
                if (best && picked.insert(best).second && free && best->units) *free -= *best->units;
                it->second.missing.emplace_back(kind, scan_on_disk(snapshot, kind), best);
            }
        }
        const auto& verdict = answer["needs"][app.id];
        const auto& plan = it->second;
        for (std::size_t k = 0; k < app.needs.size(); ++k) {
            EXPECT_EQ(verdict["needs"][k]["loaded"], plan.loaded[k]) << app.id << " " << app.needs[k];
        }
        // Preferred kinds are only looked up as loaded; they are not in the plan and take no
        // units.
        for (std::size_t k = 0; k < app.prefers.size(); ++k) {
            EXPECT_EQ(verdict["prefers"][k]["loaded"], scan_loaded(snapshot, app.prefers[k])) << app.id;
        }
        if (app.needs.empty()) continue;
        EXPECT_EQ(verdict["canStart"], plan.missing.empty()) << app.id;
        if (plan.missing.empty()) continue;
        ++unmet;
        const auto& missing = verdict["state"]["missing"];
        ASSERT_EQ(missing.size(), plan.missing.size()) << app.id;
        bool all_found = true;
        for (std::size_t k = 0; k < plan.missing.size(); ++k) {
            const auto& [kind, on_disk, best] = plan.missing[k];
            EXPECT_EQ(missing[k]["kind"], kind) << app.id;
            EXPECT_EQ(missing[k]["onDisk"], on_disk) << app.id << " " << kind;
            EXPECT_EQ(missing[k]["wouldLoad"], best ? nlohmann::json(best->id) : nlohmann::json(nullptr)) << app.id << " " << kind;
            // null stands for two things here: no model to load, or one whose units are unknown.
            // wouldLoad tells them apart. Ids and units are compared, not pointers, as best points
            // into the test's own snapshot.
            EXPECT_EQ(missing[k]["units"], best && best->units ? nlohmann::json(*best->units) : nlohmann::json(nullptr))
                << app.id << " " << kind;
            all_found = all_found && best;
        }
        EXPECT_EQ(verdict["canLoadAndStart"], all_found) << app.id;
        if (all_found) ++loadable;
    }
    // The device is built so that every sort of verdict occurs.
    EXPECT_GT(unmet, 0u);
    EXPECT_GT(loadable, 0u);
    // Some app must fall short: app-16 needs llm, speech and Vision, and no model has an id or
    // kind spelt Vision. app-1 needs llm alone, which the disk holds with unknown units, so it
    // counts as loadable.
    EXPECT_LT(loadable, unmet);
}

}  // namespace
}  // namespace quib::models
