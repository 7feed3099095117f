#pragma once
// Engine runs take turns: at most run_places() of them run at once, and the rest wait, in the order
// they were asked for, until a run ends. A run's time limit counts from when it starts, not from
// when it was asked for. A burst of a thousand status reads then costs the launcher a bounded number
// of descriptors, threads and engine processes instead of failing with "Too many open files".
//
// Long runs (installs, updates, model loads: 900 s) hold at most half of the places, so that a few
// of them never make the quick reads of the page and the tray (a minute at most) wait for a quarter
// of an hour; among themselves, and once admitted among all runs, they keep their order. The model
// watch's child is not a run here: it lives as long as the watch, so it has places of its own in
// the reserve below and never waits behind runs, nor holds a place from them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "support/turns.hpp"

namespace quib::engine {

// What one run costs the launcher while it runs. Descriptors: the pidfd and its copy that the exit
// keeps, our ends of the output and error pipes, the output cap's signal and the two readers' stop
// signals (7 held for the whole run), and while it starts the pipes' other ends, the input pipe of a
// run that is fed, the settings file and device.json, at most 12 at once. Threads: the blocking-pool
// thread that waits for it and its two readers.
inline constexpr std::size_t kDescriptorsPerRun = 12;
inline constexpr std::size_t kThreadsPerRun = 3;

// Descriptors left to everything else: WebKit's sockets and shared memory, GTK, X and the session
// bus, the model watch, the tray, network requests and saves.
inline constexpr std::size_t kDescriptorsKept = 256;

// The threads all runs together may hold: 64 runs. More at once only shares the same processors
// among more engine processes (each a Python interpreter of its own) and crowds the blocking pool
// (512 threads at most), which network requests and saves share with the runs.
inline constexpr std::size_t kMostRunThreads = 192;

// The places for runs under a soft descriptor limit of `descriptor_limit`: what the descriptors left
// after kDescriptorsKept pay for, at most what kMostRunThreads pays for, and never none. At the
// common limit of 1,024 both give 64.
std::size_t run_places(std::uint64_t descriptor_limit);

// Runs whose limit is longer than this hold at most half of the places.
inline constexpr std::uint64_t kLongRunAbove = 180;

// A place held for one run; giving it up lets the next run start.
class RunTurn {
public:
    RunTurn() = default;
    RunTurn(support::Turns::Turn run, std::optional<support::Turns::Turn> long_run)
        : long_run_(std::move(long_run)), run_(std::move(run)) {}

private:
    std::optional<support::Turns::Turn> long_run_;
    support::Turns::Turn run_;   // declared last: given back first
};

// Calls `go` with a turn for a run of `limit` seconds: at once when a place is free, else on the
// thread that ends a run. `go` must not wait: it hands the run to the blocking pool.
void wait_for_run_turn(std::uint64_t limit, std::move_only_function<void(RunTurn)> go);

// The process's turns for runs: all runs, and the long ones among them.
support::Turns& run_turns();
support::Turns& long_run_turns();

}  // namespace quib::engine
