#pragma once
// Opening a running app: the engine is asked where the app answers (one status run per open; the
// launcher remembers no addresses), and the address goes to the user's browser or to the app's own
// window, as the user chose with `openInBrowser`.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "trouble/engine_error.hpp"

namespace quib::platform { class App; }

namespace quib::apps {

// {"id", "url", "where"} in this order; `where` is "browser" or "window".
nlohmann::ordered_json opened_app_json(std::string_view id, std::string_view url, std::string_view where);

// Blocking (one engine run of at most 60 seconds): call it from a task of the async runtime, never
// on the GTK thread. The title of a new app window is `name`, else the id.
std::expected<nlohmann::ordered_json, trouble::EngineError> open_running_app(platform::App& app,
                                                                             const std::string& app_id,
                                                                             const std::optional<std::string>& name);

// Command open_app {id, name?}: the OpenedApp answer, or the EngineError object.
lib::CommandResult command_open_app(platform::Invocation& call, lib::Launcher& launcher);

// Command show_window: raises the main window; answers null.
lib::CommandResult command_show_window(platform::Invocation& call, lib::Launcher& launcher);

}  // namespace quib::apps
