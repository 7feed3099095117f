#pragma once
// The icon task of a new app window: reads the app's icon address from its manifest, fetches the
// picture (PNG only) and sets it as the window's icon. Any failure ends the task silently.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalog/manifest.hpp"
#include "platform/context.hpp"

namespace quib::platform { class App; }

namespace quib::catalog {

inline constexpr FetchLimits kIconLimits{std::chrono::seconds(15), 4 * 1024 * 1024};

// The address of the manifest's media.icon, as the URL parser writes it: a value beginning with
// "http" is a full address; anything else is a path on the catalogue site, glued to the origin as
// written (so "icon.png" without its "/" runs into the host or port, and fails). Nothing when the
// manifest has no string at media.icon, or the address is not a valid http or https URL.
std::optional<std::string> icon_address(std::string_view origin, const nlohmann::json& manifest);

// The app's icon from the catalogue at `origin`, or nothing on any failure. Blocks for the requests.
std::optional<platform::RgbaImage> fetch_app_icon(std::string_view origin, std::string_view app_id,
                                                  FetchLimits manifest_limits = kManifestLimits,
                                                  FetchLimits icon_limits = kIconLimits);

// Sets `image` as the icon of the window labelled `window_label`, on the main thread, if that window
// still exists by then. Any thread.
void set_window_icon(platform::App& app, std::string window_label, platform::RgbaImage image);

// Runs on the caller's thread (a task of the async runtime); the icon is set on the main thread,
// on the window labelled `window_label` if it still exists then.
void fetch_app_media(platform::App& app, std::string window_label, std::string app_id);

}  // namespace quib::catalog
