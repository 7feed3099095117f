#pragma once
// An engine run handed to the blocking pool waits its turn among runs first (engine/run_turns.hpp):
// a burst of runs waits without holding a thread, and a run's place is given back as its job ends.

#include <cstdint>
#include <utility>

#include "engine/run_turns.hpp"
#include "platform/runtime.hpp"

namespace quib::core {

// Runs `job` (which starts one engine run of at most `limit` seconds) on the blocking pool once it
// has its turn, then `next` with its result on a worker thread, as Runtime::blocking_then does.
template <class Job, class Next>
void engine_job_then(platform::Runtime& runtime, std::uint64_t limit, Job job, Next next) {
    engine::wait_for_run_turn(limit, [&runtime, job = std::move(job), next = std::move(next)](engine::RunTurn turn) mutable {
        // The turn goes with the job, which the pool drops as soon as it has run (or drops unrun).
        runtime.blocking_then([job = std::move(job), turn = std::move(turn)]() mutable { return job(); }, std::move(next));
    });
}

}  // namespace quib::core
