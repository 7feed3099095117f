/*
 * Matches the fixed ids first, then splits any other id at its first colon.
 */
#include "tray/menu_action.hpp"

namespace quib::tray {

MenuAction read_menu_id(std::string_view id) {
    if (id == "show" || id == "launcher-update") return ShowMainWindow{};
    if (id == "about") return OpenAboutWindow{};
    if (id == "quit") return QuitLauncher{};
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return NoAction{};
    // Either half may be empty: "open:" gives an empty app id.
    return AppAction{std::string(id.substr(0, colon)), std::string(id.substr(colon + 1))};
}

}  // namespace quib::tray
