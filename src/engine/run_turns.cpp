/*
 * Bounds how many engine runs go at once with two process-wide queues, one for all runs and a
 * smaller one for long runs. A long run passes through the smaller queue first, then the general
 * one, and its RunTurn holds both places until it is destroyed.
 */
#include "engine/run_turns.hpp"

#include <algorithm>
#include <memory>

#include "support/descriptor_limit.hpp"

namespace quib::engine {

std::size_t run_places(std::uint64_t descriptor_limit) {
    // Compared before subtracting, because the unsigned difference would wrap to a huge number: a
    // limit of 200 leaves 0 spare and so one place, 400 leaves 144 and so 12.
    const std::uint64_t spare = descriptor_limit > kDescriptorsKept ? descriptor_limit - kDescriptorsKept : 0;
    const std::uint64_t by_descriptors = spare / kDescriptorsPerRun;
    const std::uint64_t by_threads = kMostRunThreads / kThreadsPerRun;
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min(by_descriptors, by_threads)));
}

support::Turns& run_turns() {
    // Made at the first run, after the launcher has raised its descriptor limit; never destroyed,
    // since runs may end while the process ends.
    static auto* turns = new support::Turns(run_places(support::descriptor_limit()));
    return *turns;
}

support::Turns& long_run_turns() {
    static auto* turns = new support::Turns(std::max<std::size_t>(1, run_turns().places() / 2));
    return *turns;
}

void wait_for_run_turn(std::uint64_t limit, std::move_only_function<void(RunTurn)> go) {
    if (limit <= kLongRunAbove) {
        run_turns().enter([go = std::move(go)](support::Turns::Turn turn) mutable { go(RunTurn(std::move(turn), std::nullopt)); });
        return;
    }
    // The long turn is taken first, so a long run still waiting for one holds no general place.
    long_run_turns().enter([go = std::move(go)](support::Turns::Turn long_turn) mutable {
        run_turns().enter([go = std::move(go), long_turn = std::move(long_turn)](support::Turns::Turn turn) mutable {
            go(RunTurn(std::move(turn), std::move(long_turn)));
        });
    });
}

}  // namespace quib::engine
