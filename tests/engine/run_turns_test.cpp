#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/run_turns.hpp"

namespace quib::engine {
namespace {

TEST(RunTurns, PlacesComeFromTheDescriptorsAndThreadsARunCosts) {
    struct Row {
        std::uint64_t limit;
        std::size_t places;
    };
    const Row rows[] = {
        {1024, 64},        // the common soft limit: (1024 - 256) / 12, and 192 threads / 3
        {1u << 20, 64},    // raised: the threads decide
        {512, 21},
        {300, 3},
        {256, 1},          // nothing left over still lets one run through
        {0, 1},
    };
    for (const auto& row : rows) EXPECT_EQ(run_places(row.limit), row.places) << row.limit;
}

TEST(RunTurns, LongRunsHoldAtMostHalfThePlacesAndQuickReadsStillGetTheirTurn) {
    const std::size_t places = run_turns().places();
    ASSERT_GE(places, 2u);
    std::vector<RunTurn> held;
    int long_started = 0;
    for (std::size_t i = 0; i < places; ++i) {
        wait_for_run_turn(900, [&](RunTurn turn) {
            ++long_started;
            held.push_back(std::move(turn));
        });
    }
    EXPECT_EQ(static_cast<std::size_t>(long_started), places / 2);
    int quick_started = 0;
    for (std::size_t i = 0; i < places - places / 2; ++i) {
        wait_for_run_turn(60, [&](RunTurn turn) {
            ++quick_started;
            held.push_back(std::move(turn));
        });
    }
    EXPECT_EQ(static_cast<std::size_t>(quick_started), places - places / 2);
    // Every place is taken: the next quick read waits, and goes first when a run ends.
    std::optional<RunTurn> waited;
    wait_for_run_turn(60, [&](RunTurn turn) { waited = std::move(turn); });
    EXPECT_FALSE(waited.has_value());
    {
        // A long run ends (given back once out of the list: the turns it hands out join the list).
        RunTurn ending = std::move(held.front());
        held.erase(held.begin());
    }
    EXPECT_TRUE(waited.has_value());
    waited.reset();
    // Every run ends, and those that got their turns meanwhile end too.
    while (!held.empty()) {
        auto ending = std::move(held);
        held.clear();
    }
    EXPECT_EQ(static_cast<std::size_t>(long_started), places) << "the long ones waiting got their turns";
    EXPECT_EQ(run_turns().held(), 0u);
    EXPECT_EQ(long_run_turns().held(), 0u);
}

}  // namespace
}  // namespace quib::engine
