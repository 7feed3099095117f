#pragma once
// The command open_external: a page asks for an address to open in the user's browser.

#include "lib/dispatcher.hpp"

namespace quib::apps {

// Reads `url` (a string) and opens it through open_external_link. Answers null; a refusal or an
// opener failure answers that sentence.
lib::CommandResult command_open_external(platform::Invocation& call, lib::Launcher& launcher);

}  // namespace quib::apps
