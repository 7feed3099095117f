#pragma once
// How an engine job's outcome becomes a command's answer, shared by the app commands.

#include <string>

#include <nlohmann/json.hpp>

#include "core/blocking_job.hpp"
#include "core/command.hpp"

namespace quib::platform { class App; }

namespace quib::apps {

// The engine's answer unchanged, or the failure's object.
core::CommandResult answer_of(core::Outcome<nlohmann::json> outcome);

// For the jobs that change what is installed or running: on an answer, `apps:changed` goes to the
// pages and the tray is asked to rebuild, both before the answer is handed back; a failure does
// neither.
core::CommandResult after_change(platform::App& app, core::Outcome<nlohmann::json> outcome);
core::CommandResult after_change(platform::App& app, core::Outcome<std::string> outcome);

}  // namespace quib::apps
