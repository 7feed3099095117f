#include "platform/tray_retry_schedule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quib::platform {
namespace {

using namespace std::chrono_literals;

// What happens, in order: an ask goes out ('a'), the watcher takes the icon ('+') or lets it go
// ('-'); each with the pause before the next ask it leaves (none: no more asks).
struct Step {
    char what;
    std::optional<std::chrono::seconds> pause;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

TEST(TrayRetrySchedule, AsksAfter2Then4_8_16AndEvery30SecondsUntilTheIconIsShown) {
    const std::vector<Case> cases = {
        {"no watcher takes it", {{'a', 4s}, {'a', 8s}, {'a', 16s}, {'a', 30s}, {'a', 30s}, {'a', 30s}}},
        {"taken after a few asks", {{'a', 4s}, {'a', 8s}, {'+', std::nullopt}}},
        {"taken, then let go: from 2 s again", {{'a', 4s}, {'+', std::nullopt}, {'-', 2s}, {'a', 4s}, {'a', 8s}}},
        {"let go at the longest pause: from 2 s again",
         {{'a', 4s}, {'a', 8s}, {'a', 16s}, {'a', 30s}, {'-', 2s}, {'a', 4s}}},
    };
    for (const auto& c : cases) {
        TrayRetrySchedule schedule;
        EXPECT_EQ(schedule.pause(), 2s) << c.name << ": the first ask";
        EXPECT_FALSE(schedule.shown()) << c.name;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            const std::optional<std::chrono::seconds> pause =
                step.what == 'a' ? std::optional(schedule.asked()) : schedule.watcher_changed(step.what == '+');
            EXPECT_EQ(pause, step.pause) << c.name << ", step " << i;
            if (step.what != 'a') EXPECT_EQ(schedule.shown(), step.what == '+') << c.name << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace quib::platform
