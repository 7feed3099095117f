#pragma once
// The blocking engine jobs behind the app commands. Each takes its own copy of EngineConfig, so no
// part of Launcher is borrowed or locked while the engine runs, and runs on the blocking pool.

#include <string>

#include <nlohmann/json.hpp>

#include "core/blocking_job.hpp"
#include "engine/engine_config.hpp"
#include "engine/verbs.hpp"

namespace quib::platform { class App; }

namespace quib::apps {

// Install or update: the verb's own list (already ending in "--json") and limit; the progress lines
// of the error stream become `install:step` events for `id` as the engine prints them, paced by
// StepPacer (within a phase at most about 20 a second; every phase in the engine's order with the
// newest step of each, the last one before this returns). A failure's commentary is every
// error-stream line, untrimmed, blank ones kept. `app` must outlive the process's readers (it is the
// application, which does).
core::Outcome<nlohmann::json> install_job(engine::EngineConfig config, platform::App& app, engine::EngineVerb verb,
                                          std::string id);

// Removal: the verb answered in words (run_engine_text), stopped at the verb's own limit.
core::Outcome<std::string> remove_job(engine::EngineConfig config, engine::EngineVerb verb);

}  // namespace quib::apps
