#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/channel.hpp"

namespace quib {
namespace {

TEST(OneShotChannel, ValueArrivesOrNothingDoes) {
    {
        auto [sender, receiver] = engine::one_shot_channel<int>();
        std::thread t([s = std::move(sender)]() mutable { s.send(7); });
        EXPECT_EQ(receiver.receive_for(std::chrono::seconds(30)), 7);
        t.join();
    }
    {
        // A sender that goes without sending ends the wait at once, whatever the timeout.
        auto [sender, receiver] = engine::one_shot_channel<int>();
        std::thread t([s = std::move(sender)]() mutable {});
        EXPECT_EQ(receiver.receive_for(std::chrono::hours(1)), std::nullopt);
        t.join();
    }
    {
        auto [sender, receiver] = engine::one_shot_channel<int>();
        EXPECT_EQ(receiver.receive_for(std::chrono::milliseconds(1)), std::nullopt);
    }
    {
        // A receiver that has gone leaves the sender nobody to block on.
        auto [sender, receiver] = engine::one_shot_channel<std::string>();
        { auto gone = std::move(receiver); }
        sender.send("dropped");
    }
}

}  // namespace
}  // namespace quib
