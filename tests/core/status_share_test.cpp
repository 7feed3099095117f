/*
 * Checks when callers asking for a status share one run. A caller joins a run in flight that
 * started after the last change its moment knows of; otherwise it gets a new run, whose end
 * returns the names to answer.
 */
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
    // No value means the name was added to the run in flight, so the caller has nothing to start;
    // a value is the run the caller must carry out.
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
    // Ending the older run leaves the newer one and its names untouched.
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
    // The tray's run ended first, yet its name does not turn up here: names stay with the run they
    // joined.
    EXPECT_EQ(share.finished(page), Names{"page"});
    EXPECT_EQ(share.finished(page), Names{});   // answered once
    const auto later = share.read_since(share.moment(), "later");
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(share.finished(*later), Names{"later"});
}

}  // namespace
}  // namespace quib::core
