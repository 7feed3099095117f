#include "engine/engine_command.hpp"

namespace quib::engine {

support::ChildCommand engine_command(const EngineConfig& config, const std::vector<std::string>& arguments) {
    support::ChildCommand command;
    command.program = config.python_path;
    command.args = {"-m", "quib.quib", "--no-update-check"};
    command.args.insert(command.args.end(), arguments.begin(), arguments.end());
    command.env_overrides = {
        {"PYTHONDONTWRITEBYTECODE", "1"},
        {"PYTHONNOUSERSITE", "1"},
        {"PYTHONUNBUFFERED", "1"},
    };
    if (config.home) {
        command.env_overrides.emplace_back("HOME", *config.home);
        command.env_overrides.emplace_back("USERPROFILE", *config.home);
    }
    command.stdin_mode = support::StdinMode::null_device;
    // A stopped run ends everything the engine started, except the apps it moves into sessions of
    // their own on purpose.
    command.own_process_group = true;
    // Nothing the launcher asked of the engine outlives it, however the launcher ends.
    command.ends_with_launcher = true;
    return command;
}

}  // namespace quib::engine
