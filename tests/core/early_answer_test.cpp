#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "core/early_answer.hpp"

namespace quib::core {
namespace {

using Answer = EarlyAnswer<std::string, std::string>;
using namespace std::chrono_literals;

// The time of every call where the time does not matter.
const Answer::Time kAt{100s};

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
    EXPECT_EQ(told(waited.claim("page", kAt)), "waits");
    EXPECT_EQ(told(waited.claim("second", kAt)), "yourself:second");
    EXPECT_EQ(told(waited.arrived("list", kAt)), "ready:page=list");

    Answer kept;
    kept.started();
    EXPECT_EQ(told(kept.arrived("list", kAt)), "nothing");
    EXPECT_EQ(told(kept.claim("page", kAt)), "ready:page=list");
    EXPECT_EQ(told(kept.claim("second", kAt)), "yourself:second");
}

TEST(EarlyAnswer, NothingStartedOrForgottenAnswersNoRead) {
    Answer never;
    EXPECT_EQ(told(never.claim("page", kAt)), "yourself:page");

    Answer forgotten_in_flight;
    forgotten_in_flight.started();
    forgotten_in_flight.forget();
    EXPECT_EQ(told(forgotten_in_flight.arrived("list", kAt)), "nothing");
    EXPECT_EQ(told(forgotten_in_flight.claim("page", kAt)), "yourself:page");

    Answer forgotten_kept;
    forgotten_kept.started();
    EXPECT_EQ(told(forgotten_kept.arrived("list", kAt)), "nothing");
    forgotten_kept.forget();
    EXPECT_EQ(told(forgotten_kept.claim("page", kAt)), "yourself:page");
}

TEST(EarlyAnswer, AReadWaitingWhenTheAnswerIsForgottenStillGetsIt) {
    Answer answer;
    answer.started();
    EXPECT_EQ(told(answer.claim("page", kAt)), "waits");
    answer.forget();   // the read was made before the change
    EXPECT_EQ(told(answer.arrived("list", kAt)), "ready:page=list");
    EXPECT_EQ(told(answer.claim("later", kAt)), "yourself:later");
}

// An answer kept for the page is taken only within its life after it came; past that, the read
// runs the engine itself. A read waiting for the fetch when it comes takes it, however long it took.
TEST(EarlyAnswer, AKeptAnswerIsTakenOnlyWithinItsLifeAfterItCame) {
    EXPECT_EQ(kEarlyAnswerLife, 3s);
    struct Row {
        std::chrono::milliseconds after;
        const char* told;
    };
    for (const Row row : {Row{0ms, "ready:page=list"}, Row{kEarlyAnswerLife - 1ms, "ready:page=list"},
                          Row{kEarlyAnswerLife, "ready:page=list"}, Row{kEarlyAnswerLife + 1ms, "yourself:page"},
                          Row{10s, "yourself:page"}}) {
        Answer answer;
        answer.started();
        EXPECT_EQ(told(answer.arrived("list", kAt)), "nothing");
        EXPECT_EQ(told(answer.claim("page", kAt + row.after)), row.told) << row.after.count() << " ms after";
    }

    Answer slow;
    slow.started();
    EXPECT_EQ(told(slow.claim("page", kAt)), "waits");
    EXPECT_EQ(told(slow.arrived("list", kAt + 10s)), "ready:page=list");

    // Let go once too old, whoever asks next.
    Answer expired;
    expired.started();
    EXPECT_EQ(told(expired.arrived("list", kAt)), "nothing");
    expired.expire(kAt + kEarlyAnswerLife);
    expired.expire(kAt + kEarlyAnswerLife + 1ms);
    EXPECT_EQ(told(expired.claim("page", kAt)), "yourself:page");
}

}  // namespace
}  // namespace quib::core
