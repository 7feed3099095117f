#pragma once
// The main window: built once by the setup hook and never destroyed. The user's close hides it while
// the desktop shows the tray icon, and quits the launcher when it does not.

#include <expected>
#include <string>

namespace quib::platform { class App; }

namespace quib::apps {

inline constexpr const char* kMainLabel = "main";

// Builds the main window on index.html, centred, then asks once more for its size and to centre
// itself, and installs its close handling (the tray host registered with the application says
// whether the icon is shown). The error is the window layer's.
std::expected<void, std::string> create_main_window(platform::App& app);

// Raises the main window (show, un-minimise, focus). Does nothing before the window exists. Other
// subsystems reach it through core::show_main_window.
void show_main_window(platform::App& app);

}  // namespace quib::apps
