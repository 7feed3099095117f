#pragma once
// The calls that lower folders make into the subsystems above them: the tray's refresh after a job
// changed what the tray shows, and the model watch that follows the main window. Start-up fills them
// in once, before the application runs; a hook that is not filled in (in tests) does nothing.

namespace quib::platform { class App; }

namespace quib::core {

using AppHook = void (*)(platform::App&);

struct Hooks {
    AppHook refresh_tray = nullptr;         // rebuild the tray menu; returns at once
    AppHook main_window_shown = nullptr;    // the main window was shown again: the model watch runs
    AppHook main_window_hidden = nullptr;   // the main window was hidden: the model watch stops
};

void install_hooks(Hooks hooks);

// Asks for the tray menu to be rebuilt. Returns at once; whatever the rebuild finds or fails at never
// reaches the caller. Callers emit their own events first, then call this. Any thread.
void refresh_tray(platform::App& app);
void main_window_shown(platform::App& app);
void main_window_hidden(platform::App& app);

}  // namespace quib::core
