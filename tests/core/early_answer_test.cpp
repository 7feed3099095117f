#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "core/early_answer.hpp"

namespace quib::core {
namespace {

using Answer = EarlyAnswer<std::string, std::string>;

// What a claim came to, as "yourself:<reader>", "waits" or "ready:<reader>=<result>".
std::string told(const Answer::Claim& claim) {
    if (const auto* yourself = std::get_if<Answer::ReadYourself>(&claim)) return "yourself:" + yourself->reader;
    if (const auto* ready = std::get_if<Answer::Ready>(&claim)) return "ready:" + ready->reader + "=" + ready->result;
    return "waits";
}

std::string told(const std::optional<Answer::Ready>& ready) {
    return ready ? "ready:" + ready->reader + "=" + ready->result : "nothing";
}

TEST(EarlyAnswer, TheFirstReadTakesTheAnswerWhetherItCameBeforeOrAfterIt) {
    Answer waited;
    waited.started();
    EXPECT_EQ(told(waited.claim("page")), "waits");
    EXPECT_EQ(told(waited.claim("second")), "yourself:second");
    EXPECT_EQ(told(waited.arrived("list")), "ready:page=list");

    Answer kept;
    kept.started();
    EXPECT_EQ(told(kept.arrived("list")), "nothing");
    EXPECT_EQ(told(kept.claim("page")), "ready:page=list");
    EXPECT_EQ(told(kept.claim("second")), "yourself:second");
}

TEST(EarlyAnswer, NothingStartedOrForgottenAnswersNoRead) {
    Answer never;
    EXPECT_EQ(told(never.claim("page")), "yourself:page");

    Answer forgotten_in_flight;
    forgotten_in_flight.started();
    forgotten_in_flight.forget();
    EXPECT_EQ(told(forgotten_in_flight.arrived("list")), "nothing");
    EXPECT_EQ(told(forgotten_in_flight.claim("page")), "yourself:page");

    Answer forgotten_kept;
    forgotten_kept.started();
    EXPECT_EQ(told(forgotten_kept.arrived("list")), "nothing");
    forgotten_kept.forget();
    EXPECT_EQ(told(forgotten_kept.claim("page")), "yourself:page");
}

TEST(EarlyAnswer, AReadWaitingWhenTheAnswerIsForgottenStillGetsIt) {
    Answer answer;
    answer.started();
    EXPECT_EQ(told(answer.claim("page")), "waits");
    answer.forget();   // the read was made before the change
    EXPECT_EQ(told(answer.arrived("list")), "ready:page=list");
    EXPECT_EQ(told(answer.claim("later")), "yourself:later");
}

}  // namespace
}  // namespace quib::core
