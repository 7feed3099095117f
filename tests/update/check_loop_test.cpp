#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "update/update_check.hpp"

namespace {

TEST(UpdateCheckLoop, ChecksAtOnceThenEveryFourHoursAfterTheLastCheck) {
    std::vector<std::string> happened;
    int sleeps_left = 3;
    quib::update::run_check_loop(
        [&](std::chrono::seconds length) {
            happened.push_back("sleep " + std::to_string(length.count()));
            return sleeps_left-- > 0;
        },
        [&] { happened.push_back("check"); });
    EXPECT_EQ(happened, (std::vector<std::string>{"check", "sleep 14400", "check", "sleep 14400", "check",
                                                  "sleep 14400", "check", "sleep 14400"}));
}

}  // namespace
