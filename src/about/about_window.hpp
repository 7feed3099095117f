#pragma once
// The About window: one small fixed window on our own page about.html. At most one exists; asking
// for it again raises the open one. Closing it ends it (nothing is kept), so the next opening loads
// the page afresh.
//
// Main thread only, like every window of the platform layer: the commands that call these run
// there, and so do the tray menu's handlers.

#include <expected>
#include <string>
#include <string_view>

namespace quib::platform {
class App;
}

namespace quib::about {

inline constexpr std::string_view kAboutLabel = "about";

// Raises the About window when it is open (show, un-minimise, focus); otherwise builds it: about.html,
// titled "About Kemro App Quib", 420 x 715, neither resizable nor maximisable, centred. The error is
// the window layer's, when the window cannot be built.
std::expected<void, std::string> open_about_window(platform::App& app);

// Asks the About window to close, as its own close button does. Nothing happens when none is open.
void close_about_window(platform::App& app);

}  // namespace quib::about
