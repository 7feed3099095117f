#pragma once
// The shared async runtime: worker threads for command tasks, a blocking pool for engine runs and
// HTTP requests, and timers. One per process, started on first use; every method may be called from
// any thread.

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace quib::platform {

class Runtime {
public:
    virtual ~Runtime() = default;
    // Runs `task` on a worker thread; nothing waits for it.
    virtual void spawn(std::function<void()> task) = 0;
    // Runs `job` on the blocking pool; the future gives its result.
    template <class F>
    auto spawn_blocking(F job) -> std::future<decltype(job())> {
        auto packaged = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
        auto future = packaged->get_future();
        post_blocking([packaged] { (*packaged)(); });
        return future;
    }
    virtual void post_blocking(std::function<void()> job) = 0;
    // Calls `work` on a worker thread after `delay`.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// The process's runtime.
Runtime& shared_runtime();

}  // namespace quib::platform
