#pragma once
// The page commands of the launcher's own update: update_pending (answered at once), update_dismiss
// (queued at once, answered once saved), update_look and update_install (tasks).

#include "core/command.hpp"

namespace quib::update {

// The kept update when it is offered, else null.
core::CommandResult command_update_pending(platform::Invocation& call, core::Launcher& launcher);
// {version}: remembers the trimmed version as dismissed in launcher.json, queued behind the settings
// saves asked for before it; once saved the tray is rebuilt. Null, or the save's sentence.
void command_update_dismiss(core::Task task);
// Checks now: the slot takes the result, the tray is rebuilt, a found update clears its own
// dismissal and is announced; answers the update or null, or the check's message.
void command_update_look(core::Task task);
// Checks, downloads with update:progress, verifies, installs and restarts; answers only a failure.
// A second call while one runs waits for it and runs after it.
void command_update_install(core::Task task);

}  // namespace quib::update
