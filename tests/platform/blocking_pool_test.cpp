#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/blocking_pool.hpp"

namespace quib::platform {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(BlockingPool, GrowsAThreadForEveryJobThatFindsNoneFreeAndLetsIdleOnesGo) {
    // Lives as long as the process: its threads are detached and may still be finishing.
    static BlockingPool& pool = *new BlockingPool(64, 100ms);  // never destroyed: its threads are detached
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0};
    for (int i = 0; i < 20; ++i) {
        pool.post([released, &running] {
            ++running;
            released.wait();
        });
    }
    EXPECT_TRUE(eventually([&] { return running.load() == 20; }));
    EXPECT_EQ(pool.threads(), 20u);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
}

TEST(BlockingPool, ReusesAnIdleThreadBeforeMakingAnother) {
    static BlockingPool& pool = *new BlockingPool(64, 5s);  // never destroyed: its threads are detached
    for (int i = 0; i < 50; ++i) {
        std::promise<void> done;
        pool.post([&done] { done.set_value(); });
        done.get_future().wait();
        ASSERT_TRUE(eventually([&] { return pool.idle() == pool.threads(); }));
    }
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, JobsBeyondTheCapWaitForAThread) {
    static BlockingPool& pool = *new BlockingPool(2, 5s);  // never destroyed: its threads are detached
    std::atomic<int> done{0};
    for (int i = 0; i < 10; ++i) {
        pool.post([&done] {
            std::this_thread::sleep_for(5ms);
            ++done;
        });
    }
    EXPECT_TRUE(eventually([&] { return done.load() == 10; }));
    EXPECT_LE(pool.threads(), 2u);
}

TEST(BlockingPool, APoolCanGoWhileItsThreadsWorkAndItsQueuedJobsAreDroppedUnrun) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    auto dropped = std::make_shared<int>(0);
    {
        BlockingPool pool(2, 5s);
        for (int i = 0; i < 2; ++i) {
            pool.post([released, &started, &finished] {
                ++started;
                released.wait();
                ++finished;
            });
        }
        ASSERT_TRUE(eventually([&] { return started.load() == 2; }));
        pool.post([dropped] { ++*dropped; });   // queued behind the two: the cap is reached
    }
    // The pool is gone; its threads still run their jobs, then end without touching it.
    EXPECT_EQ(dropped.use_count(), 1) << "the queued job was dropped with the pool";
    release.set_value();
    EXPECT_TRUE(eventually([&] { return finished.load() == 2; }));
    EXPECT_EQ(*dropped, 0);
}

}  // namespace
}  // namespace quib::platform
