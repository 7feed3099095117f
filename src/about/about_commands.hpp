#pragma once
// The About window's commands, all answered at once: about_info (its facts), about_open (the main
// page's Settings button) and about_close (the About page's Escape key).

#include "core/command.hpp"

namespace quib::about {

// The facts of about_facts as AboutInfo JSON. Never fails.
core::CommandResult command_about_info(platform::Invocation& call, core::Launcher& launcher);

// Opens or raises the About window; null, or "The About window would not open: {error}.".
core::CommandResult command_about_open(platform::Invocation& call, core::Launcher& launcher);

// Closes the About window when one is open; null in every case.
core::CommandResult command_about_close(platform::Invocation& call, core::Launcher& launcher);

}  // namespace quib::about
