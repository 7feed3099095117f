#pragma once
// The blocking engine job of an app's menu item; it takes its own copy of EngineConfig and runs on
// the blocking pool. (The rebuilds read the status through core/status_reads, which the page shares.)

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/blocking_job.hpp"
#include "engine/engine_config.hpp"

namespace quib::tray {

// "update" runs update, the app id and --yes (900 seconds), "stop" runs stop and the app id (180
// seconds), each with --json; both refuse an id that is not an app id before anything runs. Any
// other verb runs nothing and answers null.
// The time limit of the job of `verb`, which says where it waits its turn among engine runs.
std::uint64_t tray_job_limit(const std::string& verb);

core::Outcome<nlohmann::json> tray_engine_job(engine::EngineConfig config, std::string verb, std::string app_id);

}  // namespace quib::tray
