#pragma once
// The page's commands about the device's models, and the command that switches the model watch on.

#include "core/command.hpp"

namespace quib::models {

// Judges the apps against the cached snapshot, without running the engine. Answered at once.
core::CommandResult command_app_needs(platform::Invocation& call, core::Launcher& launcher);
// Switches the model watch on (nothing when it runs). Answers null at once.
core::CommandResult command_models_watch(platform::Invocation& call, core::Launcher& launcher);
// Asks the engine for the device's models, keeps them in the cache and judges the apps.
void command_quib_models(core::Task task);
// Asks the engine to load one model, keeps the new picture, judges the apps and has the tray rebuilt.
void command_quib_load_model(core::Task task);

}  // namespace quib::models
