#pragma once
// The shared async runtime: worker threads for command tasks, a blocking pool for engine runs and
// HTTP requests, and timers. One per process, started on first use; every method may be called from
// any thread.
//
// Nothing here ever waits for anything else. A task that has blocking work (an engine run, a network
// request) hands it to the blocking pool with `blocking_then` and is continued on a worker with the
// result once the work has ended, so a worker is never held by a slow job and a quick command never
// queues behind slow ones. The blocking pool grows a thread for every job that finds none free (up to
// a generous cap) and lets idle threads go after a while.

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace quib::platform {

using Work = std::move_only_function<void()>;

// The result of a job handed to the blocking pool, or what the runtime can say about a job that ended
// without one (it threw, or it was dropped unrun).
template <class T>
using JobResult = std::expected<T, std::string>;

namespace detail {

template <class Job>
auto run_caught(Job& job) -> JobResult<std::invoke_result_t<Job&>> {
    try {
        return job();
    } catch (const std::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    } catch (...) {
        return std::unexpected(std::string("the job ended without an answer"));
    }
}

}  // namespace detail

class Runtime {
public:
    virtual ~Runtime() = default;
    // Runs `task` on a worker thread; nothing waits for it.
    virtual void spawn(Work task) = 0;
    // Runs `job` on the blocking pool; nothing waits for it.
    virtual void post_blocking(Work job) = 0;
    // Calls `work` on a worker thread after `delay`.
    virtual void after(std::chrono::milliseconds delay, Work work) = 0;

    // Runs `job` on the blocking pool, then `next` with its result on a worker thread. `next` is
    // called exactly once: with the job's value, or with the runtime's words when the job threw or
    // was dropped before it ran (then on whichever thread let go of it).
    template <class Job, class Next>
    void blocking_then(Job job, Next next);
};

namespace detail {

// Holds the continuation of one blocking job. Whoever holds the last reference without having
// delivered a result delivers the "lost" one, so a dropped job still continues its task.
template <class T, class Next>
class Continuation {
public:
    explicit Continuation(Next next) : next_(std::move(next)) {}
    Continuation(const Continuation&) = delete;
    Continuation& operator=(const Continuation&) = delete;
    ~Continuation() {
        if (!called_) call(std::unexpected(std::string("the job was dropped before it ran")));
    }
    void call(JobResult<T> result) {
        called_ = true;
        try {
            next_(std::move(result));
        } catch (...) {
            // The continuation answers its own failures; nothing may escape into a pool thread.
        }
    }

private:
    Next next_;
    bool called_ = false;
};

}  // namespace detail

template <class Job, class Next>
void Runtime::blocking_then(Job job, Next next) {
    using T = std::invoke_result_t<Job&>;
    auto then = std::make_shared<detail::Continuation<T, Next>>(std::move(next));
    post_blocking([this, job = std::move(job), then]() mutable {
        auto result = std::make_shared<JobResult<T>>(detail::run_caught(job));
        spawn([then = std::move(then), result = std::move(result)]() mutable { then->call(std::move(*result)); });
    });
}

// The process's runtime.
Runtime& shared_runtime();

}  // namespace quib::platform
