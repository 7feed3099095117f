#include "platform/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "platform/blocking_pool.hpp"

namespace quib::platform {
namespace {

// A task that throws must not take the whole pool (and the process) down with it.
Work guarded(Work task) {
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

// Workers only ever run short stretches of a task (reading arguments, building an answer); every
// wait is on the blocking pool, so a few of them serve any number of commands in flight.
unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// Engine runs and HTTP requests each hold one blocking thread for as long as they wait. The cap only
// stops a runaway; a thread left idle for a while goes away.
constexpr std::size_t kMostBlockingThreads = 512;
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

class AsioRuntime final : public Runtime {
public:
    AsioRuntime()
        : workers_(worker_count()),
          blocking_(kMostBlockingThreads, kBlockingKeepAlive),
          timer_guard_(asio::make_work_guard(timers_)),
          timer_thread_([this] { timers_.run(); }) {}

    void spawn(Work task) override { asio::post(workers_, guarded(std::move(task))); }

    void post_blocking(Work job) override { blocking_.post(guarded(std::move(job))); }

    void after(std::chrono::milliseconds delay, Work work) override {
        asio::post(timers_, [this, delay, work = std::move(work)]() mutable {
            auto timer = std::make_shared<asio::steady_timer>(timers_, delay);
            timer->async_wait([this, timer, work = std::move(work)](const asio::error_code& error) mutable {
                if (!error) spawn(std::move(work));
            });
        });
    }

private:
    asio::thread_pool workers_;
    BlockingPool blocking_;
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
