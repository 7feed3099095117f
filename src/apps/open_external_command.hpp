#pragma once
// The command open_external: a page asks for an address to open in the user's browser.

#include "core/command.hpp"

namespace quib::apps {

// Reads `url` (a string) and hands it to the browser through open_external_link_then. Begun on the
// thread that delivers page calls, so links keep the order they were asked in; answers null once
// the desktop has said it opened the address, else the allow-list's or the opener's sentence.
void command_open_external(core::Task task);

}  // namespace quib::apps
