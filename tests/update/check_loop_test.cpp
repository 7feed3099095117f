/*
 * Drives the repeating update check without threads or real waiting. StepRuntime runs every job
 * inline and logs each call in one list, so a test reads the exact order of jobs, checks and
 * timers, and moves time on by calling fire().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "platform/runtime.hpp"
#include "update/update_check.hpp"

namespace {

using namespace std::chrono_literals;

// A runtime that runs blocking jobs at once and keeps timers until the test lets them fire.
class StepRuntime final : public quib::platform::Runtime {
public:
    void spawn(quib::platform::Work task) override { task(); }
    void post_blocking(quib::platform::Work job) override {
        happened.push_back("blocking");
        job();
    }
    void after(std::chrono::milliseconds delay, quib::platform::Work work) override {
        happened.push_back("after " + std::to_string(delay.count()));
        timers.push_back(std::move(work));
    }
    void fire() {
        // Taken out of the queue before it runs, because the work adds the next timer to the same
        // queue. Needs at least one waiting timer.
        auto work = std::move(timers.front());
        timers.pop_front();
        work();
    }
    std::vector<std::string> happened;
    std::deque<quib::platform::Work> timers;
};

TEST(UpdateChecks, CheckAtOnceThenFourHoursAfterTheEndOfEachCheckOnTheBlockingPool) {
    StepRuntime runtime;
    quib::update::schedule_checks(runtime, [&] { runtime.happened.push_back("check"); });
    runtime.fire();
    runtime.fire();
    // Four hours are 14400000 ms. "after" follows "check" each time, so the wait is counted from
    // the end of a check.
    EXPECT_EQ(runtime.happened, (std::vector<std::string>{"blocking", "check", "after 14400000", "blocking", "check",
                                                           "after 14400000", "blocking", "check", "after 14400000"}));
    EXPECT_EQ(runtime.timers.size(), 1u) << "one check waits at a time";
}

TEST(UpdateChecks, ACheckThatThrowsDoesNotEndTheSchedule) {
    StepRuntime runtime;
    quib::update::schedule_checks(runtime, [] { throw std::runtime_error("no network"); }, 5ms);
    // Needs the timer set after the first failed check; the one left afterwards comes from the
    // second.
    runtime.fire();
    EXPECT_EQ(runtime.timers.size(), 1u);
}

}  // namespace
