#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/runtime.hpp"

namespace quib::platform {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, IsOneSharedInstance) { EXPECT_EQ(&shared_runtime(), &shared_runtime()); }

TEST(Runtime, RunsTasksOffTheCallingThread) {
    std::promise<std::thread::id> ran;
    shared_runtime().spawn([&ran] { ran.set_value(std::this_thread::get_id()); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(Runtime, BlockingJobsGiveTheirResult) {
    auto answer = shared_runtime().spawn_blocking([] { return 6 * 7; });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 42);
}

TEST(Runtime, BlockingJobsDoNotStarveEachOther) {
    // Many jobs that each wait for the last one to start: they only all finish when they run side
    // by side.
    constexpr int kJobs = 16;
    std::atomic<int> started{0};
    std::vector<std::future<bool>> results;
    for (int i = 0; i < kJobs; ++i) {
        results.push_back(shared_runtime().spawn_blocking([&started] {
            ++started;
            auto deadline = std::chrono::steady_clock::now() + 10s;
            while (started.load() < kJobs && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            return started.load() == kJobs;
        }));
    }
    for (auto& result : results) EXPECT_TRUE(result.get());
}

TEST(Runtime, TimersFireInOrderOfTheirDelay) {
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> both;
    auto note = [&](int which) {
        std::scoped_lock lock(mutex);
        order.push_back(which);
        if (order.size() == 2) both.set_value();
    };
    shared_runtime().after(500ms, [&] { note(2); });
    shared_runtime().after(1ms, [&] { note(1); });
    ASSERT_EQ(both.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Runtime, AThrowingTaskDoesNotStopTheOthers) {
    shared_runtime().spawn([] { throw std::runtime_error("on purpose"); });
    auto after = shared_runtime().spawn_blocking([] { return true; });
    std::promise<bool> next;
    shared_runtime().spawn([&next] { next.set_value(true); });
    EXPECT_TRUE(after.get());
    EXPECT_TRUE(next.get_future().get());
}

}  // namespace
}  // namespace quib::platform
