#pragma once
// Settings the launcher puts into its own environment for itself (and for the WebKit processes it
// starts through WebKit), never for the programs it starts itself: the engine, the apps the engine
// starts, the next version of the launcher. Those get the user's environment as the launcher found
// it. A value the user had set already is the user's: it is kept, and children get it as before.

#include <string>
#include <string_view>
#include <vector>

namespace quib::support {

// Sets `name` to `value` for this process unless the environment has it already. Call it at start,
// before other threads read the environment.
void set_for_launcher_only(const std::string& name, const std::string& value);

// Whether `name` is one of those settings (set by the launcher, not found in its environment).
bool is_launcher_only(std::string_view name);

// All of them, for starters of programs that take a list of names to leave out.
std::vector<std::string> launcher_only_names();

}  // namespace quib::support
