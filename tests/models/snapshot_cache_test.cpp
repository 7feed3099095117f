// The snapshot cache between the model commands and the model watch: a slow engine answer never
// replaces a newer picture, and the watch raises the generation before anyone sees its edit.

#include "models/snapshot_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quib::models {
namespace {

using nlohmann::json;

const json kAnswer = json::parse(R"({"npu": {"total": 8, "used": 4, "available": 4},
    "loaded": [{"id": "llm-small", "kind": "llm", "units": 4}], "downloaded": [{"id": "whisper-base", "kind": "speech", "units": 2}]})");

const std::vector<AppNeeds> kApps{{"voice", "Voice", {"speech"}, {}}};

ModelChange loaded_whisper() {
    return ModelChange{"loaded", "whisper-base", "speech", 2, "ready", Npu{8, 6, 2}};
}

TEST(SnapshotCache, AnAnswerIsKeptWhenNothingChangedMeanwhile) {
    core::SnapshotCache cache;
    const auto answer = model_snapshot(cache, kAnswer, 0, kApps);
    ASSERT_TRUE(cached_snapshot(cache).has_value());
    EXPECT_EQ(snapshot_json(*cached_snapshot(cache)), answer["models"]);
    EXPECT_EQ(answer["needs"]["voice"]["canLoadAndStart"], true);
    EXPECT_EQ(cache.generation.load(), 0u);
}

TEST(SnapshotCache, AnUnreadableAnswerEmptiesTheCacheAndIsShownAsItCame) {
    core::SnapshotCache cache;
    (void)model_snapshot(cache, kAnswer, 0, kApps);
    const auto bad = json::parse(R"({"loaded": null})");
    const auto answer = model_snapshot(cache, bad, 0, kApps);
    EXPECT_FALSE(cached_snapshot(cache).has_value());
    EXPECT_EQ(answer["models"], bad);
    EXPECT_EQ(answer["needs"]["voice"]["state"]["state"], "unknown");
}

TEST(SnapshotCache, AChangeDuringTheRunWinsOverTheAnswer) {
    core::SnapshotCache cache;
    (void)model_snapshot(cache, kAnswer, 0, kApps);
    const auto seen = cache.generation.load();
    apply_change_to_cache(cache, loaded_whisper());   // while the engine ran
    const auto answer = model_snapshot(cache, kAnswer, seen, kApps);
    EXPECT_EQ(answer["needs"]["voice"]["state"]["state"], "met");
    EXPECT_EQ(answer["models"]["npu"]["available"], 2);
    EXPECT_EQ(cached_snapshot(cache)->loaded.size(), 2u);
}

TEST(SnapshotCache, AChangeWhileNothingIsCachedOnlyRaisesTheGeneration) {
    core::SnapshotCache cache;
    apply_change_to_cache(cache, loaded_whisper());
    EXPECT_EQ(cache.generation.load(), 1u);
    EXPECT_FALSE(cached_snapshot(cache).has_value());
    // An engine answer that began before the change is not stored, and answers with no snapshot.
    const auto answer = model_snapshot(cache, kAnswer, 0, kApps);
    EXPECT_FALSE(cached_snapshot(cache).has_value());
    EXPECT_EQ(answer["needs"]["voice"]["state"]["state"], "unknown");
    EXPECT_EQ(answer["models"], kAnswer);
}

// Whoever holds the cache's lock and finds the watch's edit in it also finds the generation raised:
// a command comparing under the lock can never take an edited cache for an unchanged one.
TEST(SnapshotCache, TheGenerationIsRaisedBeforeTheEditCanBeSeen) {
    core::SnapshotCache cache;
    cache.snapshot.replace(Snapshot{});
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::thread watcher([&] {
        for (int i = 0; i < 200000; ++i) {
            apply_change_to_cache(cache, ModelChange{"changed", "m", {}, i, {}, std::nullopt});
        }
        done = true;
    });
    while (!done) {
        cache.snapshot.with([&](std::optional<Snapshot>& snapshot) {
            const auto applied = snapshot->loaded.empty() ? 0 : *snapshot->loaded.front().units + 1;
            if (static_cast<std::uint64_t>(applied) != cache.generation.load()) ++mismatches;
        });
    }
    watcher.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(cache.generation.load(), 200000u);
}

// The answer's index is kept for the app_needs calls that follow it, until the next change.
TEST(SnapshotCache, TheAnswersIndexServesTheCallsThatFollowUntilAChange) {
    core::SnapshotCache cache;
    (void)model_snapshot(cache, kAnswer, 0, kApps);
    const auto first = indexed_snapshot(cache);
    ASSERT_TRUE(first->snapshot());
    EXPECT_EQ(indexed_snapshot(cache), first);
    EXPECT_EQ(first->snapshot_json(), snapshot_json(*cached_snapshot(cache)));
    apply_change_to_cache(cache, loaded_whisper());
    const auto after = indexed_snapshot(cache);
    EXPECT_NE(after, first);
    EXPECT_EQ(after->snapshot()->loaded.size(), 2u);
    // An answer that lost to the change keeps no index of its own picture either.
    (void)model_snapshot(cache, kAnswer, 0, kApps);
    EXPECT_EQ(indexed_snapshot(cache)->snapshot()->loaded.size(), 2u);
}

}  // namespace
}  // namespace quib::models
