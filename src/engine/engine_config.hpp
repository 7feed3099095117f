#pragma once
// What every engine run needs to know about the launcher's own runtime. Fixed at start; every job
// takes its own full copy before it leaves for the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quib::engine {

struct EngineConfig {
    std::filesystem::path python_path;   // runtime/bin/python3.11 among the resources
    std::string target;                  // build target of the runtime
    std::string python;                  // the interpreter's version
    std::string quib;                    // the engine's version
    std::optional<std::string> quib_from;
    std::uint64_t runtime_files = 0;
    std::uint64_t runtime_bytes = 0;
    std::optional<std::string> home;     // the launcher home, when QUIB_LAUNCHER_HOME gave one
};

inline EngineConfig clone_engine_config(const EngineConfig& config) { return config; }

// The settings folder ".kemroapps" and the apps folder "kemroapps": in the launcher home, else in
// $HOME (read at every call, used unchanged), else in the working folder. Neither creates anything.
std::filesystem::path config_dir(const EngineConfig& config);
std::filesystem::path apps_dir(const EngineConfig& config);

}  // namespace quib::engine
