#pragma once
// A pool of threads for work that waits (engine runs, network requests): a job that finds no idle
// thread gets a new one, up to `most` threads, and a thread that has had nothing to do for
// `keep_alive` ends. So jobs never queue behind each other while the cap is not reached, and an idle
// launcher holds no threads for them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/runtime.hpp"

namespace quib::platform {

class BlockingPool {
public:
    BlockingPool(std::size_t most, std::chrono::milliseconds keep_alive);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Threads are detached: a pool is only destroyed with the process, never while jobs wait.
    ~BlockingPool() = default;

    void post(Work job);

    // Threads alive and threads waiting for a job, for tests and benchmarks.
    std::size_t threads() const;
    std::size_t idle() const;

private:
    void serve();

    const std::size_t most_;
    const std::chrono::milliseconds keep_alive_;
    mutable std::mutex mutex_;
    std::condition_variable job_arrived_;
    std::deque<Work> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

}  // namespace quib::platform
