#pragma once
// Opening a running app: the engine is asked where the app answers (one status run per open; the
// launcher remembers no addresses), and the address goes to the user's browser or to the app's own
// window, as the user chose with `openInBrowser`.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command.hpp"
#include "core/hooks.hpp"

namespace quib::platform { class App; }

namespace quib::apps {

// {"id", "url", "where"} in this order; `where` is "browser" or "window".
nlohmann::ordered_json opened_app_json(std::string_view id, std::string_view url, std::string_view where);

// Asks the engine where the app answers (one status run of at most 60 seconds, on the blocking pool)
// and opens it; returns at once. `done` gets the outcome: on the GTK thread once the app is open, on
// a worker when it could not be. The title of a new app window is `name`, else the id. Any thread.
// Other subsystems reach it through core::open_running_app.
void open_running_app(platform::App& app, std::string app_id, std::optional<std::string> name,
                      std::move_only_function<void(core::OpenedApp)> done);

// Command open_app {id, name?}: the OpenedApp answer, or the EngineError object.
void command_open_app(core::Task task);

// Command show_window: raises the main window; answers null.
core::CommandResult command_show_window(platform::Invocation& call, core::Launcher& launcher);

}  // namespace quib::apps
