#pragma once
// Install links: "kemroquib://install/<app id>" opens that app's card. They come from the first
// start's command line and, while the launcher runs, from second starts: the desktop opens a link by
// running the program with the link as its argument, and that second start hands its arguments over
// to the running launcher. Nothing else feeds them: no page can send a link.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"

namespace quib::platform { class App; }

namespace quib::deeplink {

// The app id an install link names, or nothing when the text is not an accepted install link. An id
// that begins with "-" is refused: it could be read as an option by the engine.
std::optional<std::string> install_link_app_id(std::string_view link);

// Keeps the link's app id as the pending deep link, tells the pages and brings the main window
// forward. Anything that is not an accepted install link is dropped without a trace.
void handle_install_link(platform::App& app, std::string_view link);

// A second start of the program handed over its arguments (those after the program name): every
// "kemroquib://" link among them is handled in order, then the main window is shown. A second start
// whose one argument is a link of our scheme in another spelling (an upper-case scheme, say) is how
// the desktop hands over a link it was given: that link is handled as the URL it parses to. Each link
// is handled once. Hand-overs that come before the launcher listens are kept until it does.
void on_second_instance(platform::App& app, const std::vector<std::string>& args);

// Called by the setup hook once the shared state is registered: from now on hand-overs are handled
// as they come, and those that came during start-up are handled now, in the order they came.
void listen_for_links(platform::App& app);

// Command take_deep_link: takes the pending app id (leaving none) and answers it, or null.
core::CommandResult command_take_deep_link(platform::Invocation& call, core::Launcher& launcher);

}  // namespace quib::deeplink
