#pragma once
// What the tray menu shows, built from the engine's running apps and the launcher update waiting.
// Pure: the menu is data, which the tray host turns into the desktop's menu.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/running_apps.hpp"
#include "platform/tray.hpp"

namespace quib::tray {

// The port an app's address names: the text after its last ':' (the whole address when it has
// none), up to the first '/', read as an optional '+' and one or more digits of at most 65535.
std::optional<std::uint16_t> port_of_url(std::string_view url);

// The app's id and then, each after two blanks and in this order: its port, "not answering",
// "update ready" and the model kinds it lacks.
std::string app_label(const core::RunningApp& app);

// The whole menu: the launcher update when one waits, a submenu per running app (or "Nothing is
// running"), then Show, About and Quit.
platform::TrayMenu build_tray_menu(const std::vector<core::RunningApp>& running,
                                   const std::optional<std::string>& pending_version);

}  // namespace quib::tray
