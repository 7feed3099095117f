#pragma once
// The nine app commands the pages invoke, each a task that hands one engine job to the blocking pool
// with its own copy of EngineConfig and answers when the job has ended:
//   quib_list, quib_status, quib_check, quib_doctor  (no arguments) -> the engine's answer
//   quib_install, quib_update {id}                    -> the engine's answer; install:step on the way
//   quib_start {id, port?, load?}, quib_stop {id}     -> the engine's answer
//   quib_remove {id, purge}                           -> the engine's words, as a JSON string
// Failures answer the EngineError object. After an answer of the five that change what is installed
// or running, `apps:changed` is emitted and the tray is asked to rebuild, then the page is answered;
// a failure does neither. quib_status's run may answer the tray's read as well (status_reads).

#include "core/command.hpp"

namespace quib::apps {

void command_quib_list(core::Task task);
void command_quib_status(core::Task task);
void command_quib_check(core::Task task);
void command_quib_doctor(core::Task task);
void command_quib_install(core::Task task);
void command_quib_update(core::Task task);
void command_quib_start(core::Task task);
void command_quib_stop(core::Task task);
void command_quib_remove(core::Task task);

}  // namespace quib::apps
