#pragma once
// Handing one engine job to the async runtime's blocking pool and waiting for its outcome. A job the
// runtime drops before it answers (its promise broken while the runtime shuts down, or anything that
// escapes the job) is a lost job: its failure says so, with whatever the runtime said.

#include <exception>
#include <expected>
#include <functional>
#include <future>

#include "platform/runtime.hpp"
#include "trouble/engine_error.hpp"

namespace quib::apps {

template <class T>
using Outcome = std::expected<T, trouble::EngineError>;

template <class T>
Outcome<T> on_blocking_pool(platform::Runtime& runtime, std::function<Outcome<T>()> job) {
    try {
        auto future = runtime.spawn_blocking(std::move(job));
        return future.get();
    } catch (const std::exception& lost) {
        return std::unexpected(trouble::lost_track_of_job(lost.what()));
    } catch (...) {
        return std::unexpected(trouble::lost_track_of_job("the job ended without an answer"));
    }
}

}  // namespace quib::apps
