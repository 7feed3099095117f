#pragma once
// The tray: one icon, "quib-tray", whose menu lists the apps the engine reports as running, with
// Open, Stop and Update for each, and the launcher's Show, About and Quit. The menu is never edited:
// every refresh asks the engine afresh and replaces it whole.

#include <expected>
#include <string>

namespace quib::platform { class App; }

namespace quib::tray {

inline constexpr const char* kTrayId = "quib-tray";

// Makes the icon with the first menu (nothing running yet), then asks for a refresh. GTK thread.
// Fails only when the icon itself cannot be made; a missing picture, or no tray on the desktop to
// show it yet, is no failure.
std::expected<void, std::string> setup_tray(platform::App& app);

// Starts a rebuild of the menu and returns at once; nothing reports its end. Any thread.
void refresh_tray(platform::App& app);

// The same when only the waiting launcher update changed: what the engine reports did not, so the
// rebuild may take a status run already under way. Any thread.
void refresh_tray_update_item(platform::App& app);

// The rebuild: one status run of the engine (a failed one counts as nothing running) and the
// pending launcher update, made into a menu that is set once the run has ended, unless a rebuild
// that started later has set its menu first.
void rebuild_tray(platform::App& app);

// A chosen menu item: Show and the launcher update bring the main window forward, About opens the
// About window, Quit ends the launcher, an app's item starts tray_job. GTK thread; never waits.
void on_tray_menu_event(platform::App& app, const std::string& item_id);

// An app's item: "open" opens the app as its card's Open does, "stop" and "update" ask the engine,
// any other verb does nothing. Whatever came of it, the pages then hear `apps:changed` and the menu
// is rebuilt. Every failure is silent. Any thread; returns at once.
void tray_job(platform::App& app, std::string verb, std::string app_id);

}  // namespace quib::tray
