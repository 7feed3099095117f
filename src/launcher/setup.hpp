#pragma once

#include <expected>
#include <string>

namespace quib::platform { class App; }

namespace quib::launcher {

// The setup hook: runs once on the GUI thread when the event loop is ready, before any page. It
// checks the launcher's own interpreter, reads runtime.json, settles the launcher home, reads
// launcher.json and windows.json, registers the shared state, applies the autostart setting, keeps
// command-line links as the pending link, takes links handed over by second starts from then on,
// checks the installed launcher's desktop entry and builds the main window. Its error ends the start.
std::expected<void, std::string> setup_launcher(platform::App& app);

}  // namespace quib::launcher
