#pragma once
// The engine's `status` as the main page (quib_status) and the tray's rebuilds read it: one table of
// runs in flight per application (StatusShare), so that reads made together cost one engine run and
// a read made after a change still gets a run that started after it. Every run is "status", 60
// seconds, on the blocking pool; each reader gets the run's result on a worker thread. The table is
// shared state of the two subsystems that read, so it lives below both of them.

#include <cstdint>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/blocking_job.hpp"
#include "engine/engine_config.hpp"
#include "platform/runtime.hpp"

namespace quib::platform { class App; }

namespace quib::core {

using StatusResult = platform::JobResult<Outcome<nlohmann::json>>;
using StatusReader = std::move_only_function<void(StatusResult)>;

// The page's read: a run started for it now, which later reads may share. Any thread. `config` is the engine's for a run this read starts.
void read_status_now(platform::App& app, engine::EngineConfig config, StatusReader reader);

// Something the status may show has changed (the answers kept for the page's first reads too, see
// early_reads). Any thread.
void note_status_change(platform::App& app);

// A read whose reason is the last change noted (the tray's): it joins a run in flight that started
// since that change, else starts one. Any thread.
void read_status_since_last_change(platform::App& app, engine::EngineConfig config, StatusReader reader);

// The ports running apps answer on, as the newest status run that answered knows them (of runs that
// answered, the one started last); none before any has. Any thread.
std::vector<std::uint16_t> ports_in_use(platform::App& app);

}  // namespace quib::core
