#pragma once
// The command line and environment of every engine run.

#include <string>
#include <vector>

#include "engine/engine_config.hpp"
#include "support/child_process.hpp"

namespace quib::engine {

// The interpreter (as a file path) with "-m", "quib.quib", "--no-update-check" and then `arguments`
// unchanged, each one argument; the inherited environment with PYTHONDONTWRITEBYTECODE,
// PYTHONNOUSERSITE and PYTHONUNBUFFERED set to "1", and HOME and USERPROFILE set to the launcher home
// when there is one; standard input from the null device, both outputs piped; the engine leads a
// process group of its own. Built, not started.
support::ChildCommand engine_command(const EngineConfig& config, const std::vector<std::string>& arguments);

}  // namespace quib::engine
