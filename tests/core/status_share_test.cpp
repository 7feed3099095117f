#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/status_share.hpp"

namespace quib::core {
namespace {

using Share = StatusShare<std::string>;
using Names = std::vector<std::string>;

TEST(StatusShare, ReadsMadeForTheSameMomentShareTheRunInFlight) {
    Share share;
    const auto page = share.read_now("page");
    EXPECT_EQ(share.read_since(share.moment(), "tray"), std::nullopt);
    EXPECT_EQ(share.read_since(share.moment(), "tray again"), std::nullopt);
    EXPECT_EQ(share.in_flight(), 1u);
    EXPECT_EQ(share.finished(page), (Names{"page", "tray", "tray again"}));
    EXPECT_EQ(share.in_flight(), 0u);
}

TEST(StatusShare, AReadAfterAChangeGetsARunThatStartedAfterIt) {
    Share share;
    const auto before = share.moment();
    const auto first = share.read_now("page");
    share.change();
    const auto fresh = share.read_since(share.moment(), "tray after the change");
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(*fresh, first);
    // A read whose reason came before the change may take either; it takes the newer.
    EXPECT_EQ(share.read_since(before, "older reason"), std::nullopt);
    EXPECT_EQ(share.finished(first), Names{"page"});
    EXPECT_EQ(share.finished(*fresh), (Names{"tray after the change", "older reason"}));
}

TEST(StatusShare, APageReadAlwaysStartsARunOfItsOwnAndAnEndedRunAnswersNoLaterRead) {
    Share share;
    const auto tray = share.read_since(share.moment(), "tray");
    ASSERT_TRUE(tray.has_value());
    const auto page = share.read_now("page");
    EXPECT_NE(page, *tray);
    EXPECT_EQ(share.finished(*tray), Names{"tray"});
    EXPECT_EQ(share.finished(page), Names{"page"});
    EXPECT_EQ(share.finished(page), Names{});   // answered once
    const auto later = share.read_since(share.moment(), "later");
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(share.finished(*later), Names{"later"});
}

TEST(StatusShare, HeldReadsWaitForThePagesReadAndShareItsRun) {
    Share share;
    share.hold_for_read_now();
    EXPECT_EQ(share.read_since(share.moment(), "tray at start"), std::nullopt);
    share.change();
    EXPECT_EQ(share.read_since(share.moment(), "tray after a change"), std::nullopt);
    EXPECT_EQ(share.in_flight(), 0u);   // nothing runs until the page asks

    const auto page = share.read_now("page");
    EXPECT_EQ(share.finished(page), (Names{"page", "tray at start", "tray after a change"}));
    // The holding ended with the page's read, and a late end of the wait finds nothing to start.
    EXPECT_EQ(share.stop_holding(), std::nullopt);
    const auto next = share.read_since(share.moment(), "next");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(share.finished(*next), Names{"next"});
}

TEST(StatusShare, WhenThePageNeverAsksTheHeldReadsGetARunOfTheirOwn) {
    Share share;
    share.hold_for_read_now();
    EXPECT_EQ(share.read_since(share.moment(), "first"), std::nullopt);
    EXPECT_EQ(share.read_since(share.moment(), "second"), std::nullopt);
    const auto run = share.stop_holding();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(share.finished(*run), (Names{"first", "second"}));
    EXPECT_EQ(share.stop_holding(), std::nullopt);
    EXPECT_TRUE(share.read_since(share.moment(), "no longer held").has_value());
}

}  // namespace
}  // namespace quib::core
