#include "engine/engine_config.hpp"

#include <cstdlib>

#include "support/utf8.hpp"

namespace quib::engine {
namespace {

std::filesystem::path folder_named(const EngineConfig& config, const char* name) {
    if (config.home) return std::filesystem::path(*config.home) / name;
    if (const char* home = std::getenv("HOME"); home && support::is_valid_utf8(home)) {
        // An empty HOME gives the bare relative name, as joining onto an empty path does.
        return std::filesystem::path(home) / name;
    }
    return std::filesystem::path(".") / name;
}

}  // namespace

std::filesystem::path config_dir(const EngineConfig& config) { return folder_named(config, ".kemroapps"); }
std::filesystem::path apps_dir(const EngineConfig& config) { return folder_named(config, "kemroapps"); }

}  // namespace quib::engine
