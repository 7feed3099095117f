#pragma once
// The model watch: while it is on, one long-lived engine child prints a line for every model the
// Kemro loads, unloads or changes; its changes edit the cached snapshot, reach the pages as
// `models:change` and have the tray rebuilt, and its problems reach the pages as `models:trouble`.
// The child is started again a moment (`delays.restart`, 2 seconds) after it ends, whatever the reason;
// a child that prints a line the watch cannot read is ended at once, so the watch never stays deaf.
//
// Every child is started under the lock of the watch's child slot and only while the starting
// thread's watch still runs, so a stop always finds and ends it: no watch child outlives a stop or
// the launcher. A thread marks its children with its epoch and never ends another thread's child.
// Like every engine run, the child leads a process group of its own; the thread waits for its end
// on its pidfd, then ends what it left in the group, reaps it, and stops and joins its two readers,
// so nothing of one child is left when the next starts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/device_models.hpp"
#include "support/unique_fd.hpp"

namespace quib::platform { class App; }

namespace quib::models {

// Switches the watch on and starts its thread, unless it is on already. Returns at once. Any thread.
void ensure_model_watch(const core::ModelWatch& watch, platform::App& app);

// Switches the watch off and ends its current child. Returns once the child has been reaped.
void stop_model_watch(const core::ModelWatch& watch);

// Stops the watch for good, as the launcher ends: a start asked for afterwards (a page's call still
// in flight, the main window shown as it goes) starts nothing. Returns once any child has been reaped.
void close_model_watch(const core::ModelWatch& watch);

// The watch thread's body, for the thread started by ensure_model_watch with its epoch.
void run_model_watch(platform::App& app, core::ModelWatch watch, std::uint64_t epoch);

// The longest watch line read, line end included: 1 MiB. A change line is a model's id, kind, units,
// state and the NPU figures, about 200 bytes, and a problem one sentence; 1 MiB is some 5,000 of
// them. A longer line is never held whole: it counts as unreadable, like a line that is not UTF-8.
inline constexpr std::size_t kWatchLineCap = std::size_t{1} << 20;

// The reader of a watch child's output: applies and reports each line until the output ends or
// `stop_fd` (when given) becomes readable. At the first line that is not UTF-8 or is longer than
// kWatchLineCap, `unreadable` (when given) is called once, to end the child, and the output is read to
// its end and dropped, so the child never fails on a closed pipe. The device key on file in
// `settings_folder` as the line arrives is hidden as "[key]" in a line's message; a change is data,
// reported as the engine wrote it.
void watch_models_loop(platform::App& app, const std::filesystem::path& settings_folder, support::UniqueFd output,
                       int stop_fd = -1, const std::function<void()>& unreadable = {});

// The reader of a watch child's error stream: reads it to its end (or the stop) and keeps nothing.
void drain_watcher_stderr(support::UniqueFd errors, int stop_fd = -1);

// The same on the watch of the registered Launcher: for the main window's visibility hooks, the
// setup hook and the exit.
void ensure_launcher_model_watch(platform::App& app);
void stop_launcher_model_watch(platform::App& app);
void close_launcher_model_watch(platform::App& app);

}  // namespace quib::models
