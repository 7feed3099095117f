#pragma once
// The calls that lower folders make into the subsystems above them, and that one subsystem makes into
// another beside it, which it may not include: the tray's refresh after a job changed what the tray
// shows, the model watch that follows the main window, and the windows one subsystem owns and others
// ask for. Start-up fills them in once, before they can be called; a hook that is not filled in (in
// tests) does nothing.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "trouble/engine_error.hpp"

namespace quib::platform { class App; }

namespace quib::core {

using AppHook = void (*)(platform::App&);

struct Hooks {
    AppHook refresh_tray = nullptr;         // rebuild the tray menu; returns at once
    AppHook tray_update_item = nullptr;     // rebuild it for its update item alone; returns at once
    AppHook main_window_shown = nullptr;    // the main window was shown again: the model watch runs
    AppHook main_window_hidden = nullptr;   // the main window was hidden: the model watch stops
};

void install_hooks(Hooks hooks);

// What came of opening a running app: {"id", "url", "where"} in this order, or why it did not open.
using OpenedApp = std::expected<nlohmann::ordered_json, trouble::EngineError>;

using OpenAppHook = void (*)(platform::App&, std::string app_id, std::optional<std::string> name,
                             std::move_only_function<void(OpenedApp)> done);
using WindowMediaHook = void (*)(platform::App&, std::string window_label, std::string app_id);

// The windows that one subsystem owns and others ask for. The setup hook fills these in as it begins,
// before it takes the first link or makes the tray.
struct WindowHooks {
    AppHook show_main_window = nullptr;          // raise the main window (apps)
    AppHook open_about_window = nullptr;         // open or raise the About window (about)
    OpenAppHook open_running_app = nullptr;      // open a running app as its card's Open does (apps)
    WindowMediaHook fetch_app_media = nullptr;   // a new app window's icon (catalog)
};

void install_window_hooks(WindowHooks hooks);

// Asks for the tray menu to be rebuilt. Returns at once; whatever the rebuild finds or fails at never
// reaches the caller. Callers emit their own events first, then call this. Any thread.
void refresh_tray(platform::App& app);
// The same for a change of the waiting launcher update alone, which changes nothing the engine
// reports: the rebuild may share a status run already under way.
void tray_update_item(platform::App& app);
void main_window_shown(platform::App& app);
void main_window_hidden(platform::App& app);

// Raises the main window (show, un-minimise, focus) on the main thread. Any thread.
void show_main_window(platform::App& app);

// Opens the About window, or raises the open one. A window that would not open is passed over in
// silence: its one caller, the tray, has nobody to tell. Main thread.
void open_about_window(platform::App& app);

// Asks the engine where the app answers and opens it, in the browser or its own window as the user
// chose; returns at once. `done` gets the outcome (see apps/open_app). Any thread.
void open_running_app(platform::App& app, std::string app_id, std::optional<std::string> name,
                      std::move_only_function<void(OpenedApp)> done);

// Fetches the app's icon from the catalogue and sets it on the window labelled `window_label`, if
// that window still exists then. Blocks for the requests: it runs on the blocking pool.
void fetch_app_media(platform::App& app, std::string window_label, std::string app_id);

}  // namespace quib::core
