#pragma once
// The command open_external: a page asks for an address to open in the user's browser.

#include "core/command.hpp"

namespace quib::apps {

// Reads `url` (a string) and opens it through open_external_link. Answers null; a refusal or an
// opener failure answers that sentence.
core::CommandResult command_open_external(platform::Invocation& call, core::Launcher& launcher);

}  // namespace quib::apps
