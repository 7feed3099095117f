#pragma once
// The command open_external: a page asks for an address to open in the user's browser.

#include "core/command.hpp"

namespace quib::apps {

// Reads `url` (a string) and hands it to the browser through open_external_link_async, without
// waiting for the browser. Answers null once the address is handed on; a refusal answers its
// sentence. An opener failure reported later goes to standard error.
core::CommandResult command_open_external(platform::Invocation& call, core::Launcher& launcher);

}  // namespace quib::apps
