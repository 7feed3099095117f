#pragma once
// Starting a program that lives on without us: the launcher's restart after an update.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quib::platform {

// Starts `program` with `args` (argv[1..]) in a session of its own, with this process's environment,
// working folder and standard streams and no other descriptor; nothing waits for it. The error is
// the system's description.
std::expected<void, std::string> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace quib::platform
