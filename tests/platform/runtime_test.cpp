/*
 * Runs tasks, blocking jobs and timers on the shared runtime with real threads, and checks where
 * they run, in what order, and what a thrown exception leaves behind. The blocking helper turns a
 * job's continuation into a future, so a test can wait for the result and compare thread ids. One
 * test swaps in a small runtime that discards its blocking jobs, to reach the case where a job is
 * destroyed without having run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <functional>
#include <optional>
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

// The result of one blocking job as its continuation received it, and where the continuation ran.
template <class T>
std::future<std::pair<JobResult<T>, std::thread::id>> blocking(std::function<T()> job) {
    // The helper returns before the continuation need have run, so the closure keeps the promise
    // alive; the shared pointer also leaves the closure copyable, which a promise is not.
    auto done = std::make_shared<std::promise<std::pair<JobResult<T>, std::thread::id>>>();
    auto future = done->get_future();
    shared_runtime().blocking_then(std::move(job), [done](JobResult<T> result) {
        done->set_value({std::move(result), std::this_thread::get_id()});
    });
    return future;
}

TEST(Runtime, ABlockingJobsResultReachesItsContinuationOnAnotherThread) {
    std::promise<std::thread::id> job_thread;
    auto answer = blocking<int>([&job_thread] {
        // Set before the job returns, so the id is ready once the continuation has passed on the
        // result.
        job_thread.set_value(std::this_thread::get_id());
        return 6 * 7;
    });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto [result, continued_on] = answer.get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);
    // The continuation runs on a worker: the blocking thread is free for the next job at once.
    EXPECT_NE(continued_on, job_thread.get_future().get());
}

TEST(Runtime, AThrowingBlockingJobStillContinuesItsTaskWithTheRuntimesWords) {
    // The return type has to be written out: a lambda that only throws would be deduced as void
    // and would not fit a job that yields an int.
    auto answer = blocking<int>([]() -> int { throw std::runtime_error("out of luck"); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto [result, ignored] = answer.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "out of luck");
}

TEST(Runtime, AJobDroppedUnrunStillContinuesItsTask) {
    // A runtime that drops every blocking job, as one shutting down would.
    struct Dropping : Runtime {
        // Runs the task inline, so nothing is left pending after blocking_then returns and seen
        // can be read without waiting.
        void spawn(Work task) override { task(); }
        // The job is destroyed on return without being called; that alone has to bring the
        // continuation its error.
        void post_blocking(Work) override {}
        void after(std::chrono::milliseconds, Work) override {}
    } dropping;
    std::optional<JobResult<int>> seen;
    dropping.blocking_then([] { return 1; }, [&seen](JobResult<int> result) { seen = std::move(result); });
    ASSERT_TRUE(seen.has_value());
    ASSERT_FALSE(seen->has_value());
    EXPECT_EQ(seen->error(), "the job was dropped before it ran");
}

TEST(Runtime, SlowBlockingJobsNeverHoldUpAQuickOne) {
    // Far more slow jobs than the machine has cores, all waiting at once: a quick job handed over
    // after them still finishes while every one of them is waiting.
    constexpr int kSlow = 300;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    for (int i = 0; i < kSlow; ++i) {
        shared_runtime().post_blocking([released, &finished] {
            // Longer than the 30 seconds allowed for the quick job, so no slow job gives up its
            // wait while the quick one is still being awaited.
            released.wait_for(60s);
            ++finished;
        });
    }
    auto quick = blocking<int>([] { return 1; });
    const bool answered = quick.wait_for(30s) == std::future_status::ready;
    // Read before the release: zero shows that the quick job did not get its turn from a slow one
    // that had ended.
    EXPECT_EQ(finished.load(), 0);
    release.set_value();
    EXPECT_TRUE(answered);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (finished.load() < kSlow && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(finished.load(), kSlow);
}

TEST(Runtime, TimersFireInOrderOfTheirDelay) {
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> both;
    auto note = [&](int which) {
        std::scoped_lock lock(mutex);
        order.push_back(which);
        // Exactly two, because setting the promise a second time would throw.
        if (order.size() == 2) both.set_value();
    };
    // The longer delay is asked for first, so firing in the order of asking would give 2, 1.
    shared_runtime().after(500ms, [&] { note(2); });
    shared_runtime().after(1ms, [&] { note(1); });
    ASSERT_EQ(both.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Runtime, AThrowingTaskDoesNotStopTheOthers) {
    shared_runtime().spawn([] { throw std::runtime_error("on purpose"); });
    shared_runtime().post_blocking([] { throw std::runtime_error("on purpose"); });
    // One follow-up goes by each route, since a job threw on each.
    auto after = blocking<bool>([] { return true; });
    std::promise<bool> next;
    shared_runtime().spawn([&next] { next.set_value(true); });
    EXPECT_TRUE(*after.get().first);
    EXPECT_TRUE(next.get_future().get());
}

}  // namespace
}  // namespace quib::platform
