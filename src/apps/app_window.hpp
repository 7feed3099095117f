#pragma once
// App windows: a running app shown in a window of its own, labelled "app:{id}", one per app. The
// window reopens at its last frame, keeps its top frame inside the app (links that leave it, and
// new windows asked for anywhere else, go to the user's browser, one for each of the user's presses;
// frames inside the app's pages load as the web engine allows them), saves downloads into the
// desktop's Download folder, and gets the app's icon.
// App windows never carry the page bridge and never receive events.

#include <expected>
#include <string>

#include "trouble/engine_error.hpp"

namespace quib::platform { class App; }

namespace quib::apps {

// Makes the app's window, or raises the one it has (navigating it when the app now answers at
// another base address). GTK thread only. Fails with the window sentences as EngineErrors.
std::expected<void, trouble::EngineError> open_app_window(platform::App& app, const std::string& app_id,
                                                          const std::string& title, const std::string& url);

// Starts the task that gives the window labelled `window_label` the app's icon; returns at once.
void spawn_app_icon_task(platform::App& app, std::string window_label, std::string app_id);

// Writes windows.json when a frame has been recorded since the last write. For the launcher's exit: a
// write that fails is written down in launcher.log (or, failing that, on standard error).
void save_unsaved_window_frames(platform::App& app);

}  // namespace quib::apps
