#include "platform/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace quib::platform {

struct BlockingPool::State {
    State(std::size_t most_threads, std::chrono::milliseconds idle_keep) : most(most_threads), keep_alive(idle_keep) {}

    static void serve(const std::shared_ptr<State>& state);

    const std::size_t most;
    const std::chrono::milliseconds keep_alive;
    std::mutex mutex;
    std::condition_variable job_arrived;
    std::deque<Work> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool closed = false;
};

BlockingPool::BlockingPool(std::size_t most, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>(most, keep_alive)) {}

BlockingPool::~BlockingPool() {
    std::deque<Work> dropped;
    {
        std::scoped_lock lock(state_->mutex);
        state_->closed = true;
        dropped.swap(state_->queue);
    }
    state_->job_arrived.notify_all();
    // `dropped` goes here, outside the lock: what its jobs hold may answer for them.
}

void BlockingPool::post(Work job) {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return;
    state_->queue.push_back(std::move(job));
    // Every waiting thread takes one queued job, so a new thread is needed only when the queue holds
    // more jobs than there are threads waiting for them.
    if (state_->queue.size() <= state_->idle || state_->threads >= state_->most) {
        state_->job_arrived.notify_one();
        return;
    }
    ++state_->threads;
    try {
        std::thread([state = state_] { State::serve(state); }).detach();
    } catch (const std::system_error&) {
        // Out of threads: the job waits for one of the threads already running.
        --state_->threads;
        state_->job_arrived.notify_one();
    }
}

void BlockingPool::State::serve(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        const bool have_job = state->job_arrived.wait_for(
            lock, state->keep_alive, [&] { return state->closed || !state->queue.empty(); });
        --state->idle;
        if (!have_job || state->queue.empty()) {
            --state->threads;
            return;
        }
        Work job = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        job();
        job = nullptr;   // whatever the job holds goes before the thread waits again
        lock.lock();
    }
}

std::size_t BlockingPool::threads() const {
    std::scoped_lock lock(state_->mutex);
    return state_->threads;
}

std::size_t BlockingPool::idle() const {
    std::scoped_lock lock(state_->mutex);
    return state_->idle;
}

}  // namespace quib::platform
