#pragma once
// An engine job's outcome as the commands and the tray see it. A job the runtime lost before it
// answered (anything that escaped the job, or the job dropped unrun while the runtime shuts down) is
// a lost job: its failure says so, with whatever the runtime said.

#include <expected>
#include <utility>

#include "platform/runtime.hpp"
#include "trouble/engine_error.hpp"

namespace quib::core {

template <class T>
using Outcome = std::expected<T, trouble::EngineError>;

template <class T>
Outcome<T> found_or_lost(platform::JobResult<Outcome<T>> result) {
    if (!result) return std::unexpected(trouble::lost_track_of_job(result.error()));
    return std::move(*result);
}

}  // namespace quib::core
