#pragma once
// The app commands that change what is installed or running: plant, update, start, stop, remove.
// Each reads its arguments, refuses an id that is not an app id before anything runs, runs one engine
// job on the blocking pool with its own copy of EngineConfig and, on an answer, tells the pages
// (`apps:changed`) and the tray before it answers. Install and update also report the engine's
// progress as `install:step` events while it works.

#include "lib/dispatcher.hpp"

namespace quib::apps {

lib::CommandResult command_quib_install(platform::Invocation& call, lib::Launcher& launcher);   // {id}
lib::CommandResult command_quib_update(platform::Invocation& call, lib::Launcher& launcher);    // {id}
lib::CommandResult command_quib_start(platform::Invocation& call, lib::Launcher& launcher);     // {id, port?, load?}
lib::CommandResult command_quib_stop(platform::Invocation& call, lib::Launcher& launcher);      // {id}
lib::CommandResult command_quib_remove(platform::Invocation& call, lib::Launcher& launcher);    // {id, purge}

}  // namespace quib::apps
