#include "platform/blocking_pool.hpp"

#include <system_error>
#include <thread>

namespace quib::platform {

BlockingPool::BlockingPool(std::size_t most, std::chrono::milliseconds keep_alive)
    : most_(most), keep_alive_(keep_alive) {}

void BlockingPool::post(Work job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    // Every waiting thread takes one queued job, so a new thread is needed only when the queue holds
    // more jobs than there are threads waiting for them.
    if (queue_.size() <= idle_ || threads_ >= most_) {
        job_arrived_.notify_one();
        return;
    }
    ++threads_;
    try {
        std::thread([this] { serve(); }).detach();
    } catch (const std::system_error&) {
        // Out of threads: the job waits for one of the threads already running.
        --threads_;
        job_arrived_.notify_one();
    }
}

void BlockingPool::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool have_job = job_arrived_.wait_for(lock, keep_alive_, [this] { return !queue_.empty(); });
        --idle_;
        if (!have_job) {
            --threads_;
            return;
        }
        Work job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;   // whatever the job holds goes before the thread waits again
        lock.lock();
    }
}

std::size_t BlockingPool::threads() const {
    std::scoped_lock lock(mutex_);
    return threads_;
}

std::size_t BlockingPool::idle() const {
    std::scoped_lock lock(mutex_);
    return idle_;
}

}  // namespace quib::platform
