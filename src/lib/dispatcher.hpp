#pragma once
// The one table of every command the pages may invoke. A command either answers at once, on the
// thread that delivers page calls, or is handed to a task on the shared async runtime.

#include <expected>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quib::platform { struct Invocation; }

namespace quib::lib {

struct Launcher;

enum class Runs { AtOnce, Task };

// A command's body: its answer, or its error value (a sentence as a JSON string, or an EngineError
// object). Bodies read their own arguments and stop at the first that fails.
using CommandResult = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;
using CommandBody = CommandResult (*)(platform::Invocation&, Launcher&);

struct Command {
    std::string_view name;
    Runs runs;
    CommandBody body;   // nullptr while the subsystem that answers it is not built: not served
};

// Every command name in the table, in its order.
std::span<const Command> command_table();

// The command handler given to the application. Returns whether the name was served; for names
// outside the table (or not served yet) the layer answers with its not-found error.
bool invoke_handler(platform::Invocation& invocation);

}  // namespace quib::lib
