/*
 * Checks that a responder and its copies share one answer: the first resolve or reject is
 * delivered, later ones are dropped, and the owner is told of abandonment once if no copy
 * answered. The tests keep the record outside the block that holds the responders, so the copies
 * are gone before the counts are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/responder.hpp"

namespace quib::platform {
namespace {

struct Delivered {
    std::mutex mutex;
    std::vector<std::pair<bool, Json>> answers;
    std::atomic<int> abandoned{0};
};

// Both callbacks keep a reference, so the record has to outlive the responder and its copies.
Responder responder_into(Delivered& delivered) {
    return make_responder(
        [&delivered](bool ok, Json value) {
            // Should two answers get through at once, both are recorded and the size check fails,
            // with no race on the vector.
            std::scoped_lock lock(delivered.mutex);
            delivered.answers.emplace_back(ok, std::move(value));
        },
        [&delivered] { ++delivered.abandoned; });
}

TEST(Responder, TheFirstAnswerWinsAcrossCopies) {
    Delivered delivered;
    {
        Responder first = responder_into(delivered);
        Responder copy = first;
        EXPECT_FALSE(copy.answered());
        copy.reject("no");
        first.resolve(1);
        copy.resolve(2);
        EXPECT_TRUE(first.answered());
    }
    ASSERT_EQ(delivered.answers.size(), 1u);
    EXPECT_EQ(delivered.answers[0], (std::pair<bool, Json>{false, "no"}));
    EXPECT_EQ(delivered.abandoned, 0);
}

TEST(Responder, ConcurrentAnswersDeliverExactlyOne) {
    for (int round = 0; round < 50; ++round) {
        Delivered delivered;
        {
            Responder responder = responder_into(delivered);
            // Destroyed before the responder, and a jthread joins on destruction, so the block
            // ends only after all eight answers.
            std::vector<std::jthread> threads;
            for (int i = 0; i < 8; ++i) {
                threads.emplace_back([responder, i] {
                    if (i % 2) responder.resolve(i);
                    else responder.reject(i);
                });
            }
        }
        EXPECT_EQ(delivered.answers.size(), 1u);
        EXPECT_EQ(delivered.abandoned, 0);
    }
}

TEST(Responder, DroppedUnansweredTellsItsOwnerOnce) {
    Delivered delivered;
    {
        Responder responder = responder_into(delivered);
        Responder copy = responder;
    }
    EXPECT_TRUE(delivered.answers.empty());
    EXPECT_EQ(delivered.abandoned, 1);
}

}  // namespace
}  // namespace quib::platform
