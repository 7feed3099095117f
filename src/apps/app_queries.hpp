#pragma once
// The four questions the pages ask the engine about apps: the catalogue and what is installed, what
// is running, which apps have updates, and the engine's own health. None changes anything; each
// answers the engine's JSON (its objects' keys in ascending order) or an EngineError object.

#include "lib/dispatcher.hpp"

namespace quib::apps {

lib::CommandResult command_quib_list(platform::Invocation& call, lib::Launcher& launcher);     // "list", 180 s
lib::CommandResult command_quib_status(platform::Invocation& call, lib::Launcher& launcher);   // "status", 60 s
lib::CommandResult command_quib_check(platform::Invocation& call, lib::Launcher& launcher);    // "check", 180 s
lib::CommandResult command_quib_doctor(platform::Invocation& call, lib::Launcher& launcher);   // "doctor", 180 s

}  // namespace quib::apps
