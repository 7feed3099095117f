#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/turns.hpp"

namespace quib::support {
namespace {

TEST(Turns, AtMostTheirPlacesAreHeldAndTheRestGetTheirTurnInTheOrderTheyAsked) {
    Turns turns(2);
    std::vector<int> started;
    std::vector<std::optional<Turns::Turn>> held(6);
    for (int i = 0; i < 6; ++i) {
        turns.enter([&, i](Turns::Turn turn) {
            started.push_back(i);
            held[i] = std::move(turn);
        });
    }
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    EXPECT_EQ(turns.held(), 2u);
    EXPECT_EQ(turns.waiting(), 4u);

    held[1].reset();   // one place back: the longest waiting gets it
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
    held[0].reset();
    held[2].reset();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(turns.held(), 2u);
    held[3].reset();
    held[4].reset();
    held[5].reset();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(turns.held(), 0u);
    EXPECT_EQ(turns.waiting(), 0u);
}

TEST(Turns, TurnsGivenBackAtOnceHandTheRestOutInOrderWithoutDeepening) {
    // A long queue whose every callback gives its turn back at once (a job dropped unrun, say) is
    // handed out by one loop: in order, and without one nested call per waiter.
    Turns turns(1);
    std::optional<Turns::Turn> first;
    turns.enter([&](Turns::Turn turn) { first = std::move(turn); });
    constexpr int kWaiting = 200'000;
    std::vector<int> order;
    order.reserve(kWaiting);
    for (int i = 0; i < kWaiting; ++i) turns.enter([&order, i](Turns::Turn) { order.push_back(i); });
    EXPECT_EQ(turns.waiting(), static_cast<std::size_t>(kWaiting));
    first.reset();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kWaiting));
    for (int i = 0; i < kWaiting; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(turns.held(), 0u);
}

TEST(Turns, ACallbackThatThrowsGivesItsTurnBack) {
    Turns turns(1);
    turns.enter([](Turns::Turn) { throw 1; });
    bool ran = false;
    turns.enter([&](Turns::Turn) { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(turns.held(), 0u);
}

}  // namespace
}  // namespace quib::support
