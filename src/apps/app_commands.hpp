#pragma once
// The nine app commands the pages invoke, each a task of the dispatcher that runs one engine job on
// the blocking pool with its own copy of EngineConfig:
//   quib_list, quib_status, quib_check, quib_doctor  (no arguments) -> the engine's answer
//   quib_install, quib_update {id}                    -> the engine's answer; install:step on the way
//   quib_start {id, port?, load?}, quib_stop {id}     -> the engine's answer
//   quib_remove {id, purge}                           -> the engine's words, as a JSON string
// Failures answer the EngineError object. After an answer of the five that change what is installed
// or running, `apps:changed` is emitted and the tray is asked to rebuild, then the page is answered;
// a failure does neither.

#include "lib/dispatcher.hpp"

namespace quib::apps {

lib::CommandResult command_quib_list(platform::Invocation& call, lib::Launcher& launcher);
lib::CommandResult command_quib_status(platform::Invocation& call, lib::Launcher& launcher);
lib::CommandResult command_quib_check(platform::Invocation& call, lib::Launcher& launcher);
lib::CommandResult command_quib_doctor(platform::Invocation& call, lib::Launcher& launcher);
lib::CommandResult command_quib_install(platform::Invocation& call, lib::Launcher& launcher);
lib::CommandResult command_quib_update(platform::Invocation& call, lib::Launcher& launcher);
lib::CommandResult command_quib_start(platform::Invocation& call, lib::Launcher& launcher);
lib::CommandResult command_quib_stop(platform::Invocation& call, lib::Launcher& launcher);
lib::CommandResult command_quib_remove(platform::Invocation& call, lib::Launcher& launcher);

}  // namespace quib::apps
