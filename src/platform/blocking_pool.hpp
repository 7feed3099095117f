#pragma once
// A pool of threads for work that waits (engine runs, network requests): a job that finds no idle
// thread gets a new one, up to `most` threads, and a thread that has had nothing to do for
// `keep_alive` ends. So jobs never queue behind each other while the cap is not reached, and an idle
// launcher holds no threads for them.
//
// The threads share the pool's state with the pool, not the pool itself: a pool may go while they
// run. Its threads then finish the job in hand and end; jobs still queued are dropped unrun.

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/runtime.hpp"

namespace quib::platform {

class BlockingPool {
public:
    BlockingPool(std::size_t most, std::chrono::milliseconds keep_alive);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    void post(Work job);

    // Threads alive and threads waiting for a job, for tests and benchmarks.
    std::size_t threads() const;
    std::size_t idle() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quib::platform
