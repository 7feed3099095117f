#pragma once
// The launcher home: a folder given by QUIB_LAUNCHER_HOME that takes the place of the user's home
// for the launcher's folders and for every engine run. Worked out once at start.

#include <optional>
#include <string>

namespace quib::core {

// The home from the variable's value (nullptr when it is not set): none when the value is not valid
// UTF-8 or is only Unicode white space; otherwise the value exactly as given, spaces at its ends kept.
std::optional<std::string> launcher_home_from(const char* value);

// The same rule over the environment variable QUIB_LAUNCHER_HOME.
std::optional<std::string> launcher_home();

}  // namespace quib::core
