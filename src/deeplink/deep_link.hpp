#pragma once
// Install links: "kemroquib://install/<app id>" opens that app's card.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"

namespace quib::platform { class App; }

namespace quib::deeplink {

// The app id an install link names, or nothing when the text is not an accepted install link.
std::optional<std::string> install_link_app_id(std::string_view link);

// Keeps the link's app id as the pending deep link, tells the pages and brings the main window
// forward. Anything that is not an accepted install link is dropped without a trace.
void handle_install_link(platform::App& app, std::string_view link);

// A second start of the program handed over its arguments (those after the program name): every
// "kemroquib://" link among them is handled in order, then the main window is shown.
void on_second_instance(platform::App& app, const std::vector<std::string>& args);

// Command take_deep_link: takes the pending app id (leaving none) and answers it, or null.
core::CommandResult command_take_deep_link(platform::Invocation& call, core::Launcher& launcher);

}  // namespace quib::deeplink
