#include "platform/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace quib::platform {
namespace {

// A task that throws must not take the whole pool (and the process) down with it.
template <class F>
auto guarded(F task) {
    return [task = std::move(task)]() mutable {
        try {
            task();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "a background task failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "a background task failed\n");
        }
    };
}

class AsioRuntime final : public Runtime {
public:
    AsioRuntime()
        // A command task waits on its engine job from a worker, so a few long installs must not
        // leave the quick tasks (the status poll, manifests) without a worker on a small machine.
        : workers_(std::clamp(std::thread::hardware_concurrency(), 8u, 16u)),
          // Engine runs and HTTP requests each hold one of these threads for as long as they wait.
          blocking_(32),
          timer_guard_(asio::make_work_guard(timers_)),
          timer_thread_([this] { timers_.run(); }) {}

    void spawn(std::function<void()> task) override { asio::post(workers_, guarded(std::move(task))); }

    void post_blocking(std::function<void()> job) override { asio::post(blocking_, guarded(std::move(job))); }

    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        asio::post(timers_, [this, delay, work = std::move(work)]() mutable {
            auto timer = std::make_shared<asio::steady_timer>(timers_, delay);
            timer->async_wait([this, timer, work = std::move(work)](const asio::error_code& error) mutable {
                if (!error) spawn(std::move(work));
            });
        });
    }

private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
    asio::io_context timers_;
    asio::executor_work_guard<asio::io_context::executor_type> timer_guard_;
    std::thread timer_thread_;
};

}  // namespace

Runtime& shared_runtime() {
    // Made on first use and never destroyed: at exit, a pool's destructor would wait for engine runs
    // and requests still in flight, holding the process open long after the user quit.
    static Runtime* const runtime = new AsioRuntime();
    return *runtime;
}

}  // namespace quib::platform
