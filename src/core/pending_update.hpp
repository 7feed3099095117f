#pragma once
// A newer launcher that the update check found and that waits to be installed.

#include <optional>
#include <string>

namespace quib::core {

struct PendingUpdate {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
};

}  // namespace quib::core
