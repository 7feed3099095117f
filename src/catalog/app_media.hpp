#pragma once
// The icon task of a new app window: reads the app's icon address from its manifest, fetches the
// picture (PNG only) and sets it as the window's icon. Any failure ends the task silently.

#include <string>

namespace quib::platform { class App; }

namespace quib::catalog {

// Runs on the caller's thread (a task of the async runtime); the icon is set on the main thread,
// on the window labelled `window_label` if it still exists then.
void fetch_app_media(platform::App& app, std::string window_label, std::string app_id);

}  // namespace quib::catalog
