/*
 * Pins how a seed count turns into rows, a number and words, and the JSON text of the result. In
 * the cases listed the rows add up to the count as far as 9; from 10 on they stay at 5 and 4, and
 * number carries the true count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "social/seed_stack.hpp"

namespace quib::social {
namespace {

TEST(SeedStack, DrawsAPileThatGrowsToNineThenAHeapWithItsNumber) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t count;
        const char* kind;
        std::vector<std::uint32_t> rows;
        std::optional<std::uint64_t> number;
        std::string words;
    };
    // The largest count shows that number and words stay whole and unsigned at 2^64 - 1.
    const Case cases[] = {
        {0, "none", {}, std::nullopt, "No seeds yet"},
        {1, "seeds", {1}, std::nullopt, "1 seed"},
        {2, "seeds", {2}, std::nullopt, "2 seeds"},
        {3, "seeds", {3}, std::nullopt, "3 seeds"},
        {4, "seeds", {2, 2}, std::nullopt, "4 seeds"},
        {5, "seeds", {3, 2}, std::nullopt, "5 seeds"},
        {9, "seeds", {5, 4}, std::nullopt, "9 seeds"},
        {10, "heap", {5, 4}, 10, "10 seeds"},
        {most, "heap", {5, 4}, most, "18446744073709551615 seeds"},
    };
    for (const auto& c : cases) {
        const auto stack = seed_stack(c.count);
        EXPECT_EQ(stack, (SeedStack{c.kind, c.rows, c.count, c.number, c.words})) << c.count;
    }
}

TEST(SeedStack, IsWrittenInItsFieldOrder) {
    // An object that sorts its keys would begin with count, so comparing the exact text guards the
    // order.
    EXPECT_EQ(seed_stack_json(seed_stack(12)).dump(),
              R"({"kind":"heap","rows":[5,4],"count":12,"number":12,"words":"12 seeds"})");
    EXPECT_EQ(seed_stack_json(seed_stack(0)).dump(),
              R"({"kind":"none","rows":[],"count":0,"number":null,"words":"No seeds yet"})");
}

}  // namespace
}  // namespace quib::social
