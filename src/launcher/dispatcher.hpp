#pragma once
// The one table of every command the pages may invoke: its name, whether it answers at once (on the
// thread that delivers page calls), runs as a task on the shared async runtime, or is queued at once
// in call order and answered later, and its body.

#include <span>
#include <string_view>

#include "core/command.hpp"

namespace quib::launcher {

struct Command {
    std::string_view name;
    core::AtOnceBody at_once = nullptr;   // exactly one of the three bodies is set
    core::TaskBody task = nullptr;
    core::QueuedBody queued = nullptr;
};

// Every command in the table, in its order.
std::span<const Command> command_table();

// The command handler given to the application. Returns whether the name was served; for names
// outside the table the layer answers with its not-found error.
bool invoke_handler(platform::Invocation& invocation);

}  // namespace quib::launcher
