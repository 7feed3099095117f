#pragma once
// What a chosen tray menu item asks for, read from its id alone. Pure.

#include <string>
#include <string_view>
#include <variant>

namespace quib::tray {

struct ShowMainWindow {};   // "show", and "launcher-update", which only brings the launcher forward
struct OpenAboutWindow {};  // "about"
struct QuitLauncher {};     // "quit"
// "verb:app id": the verb before the first ':', the app id (which may hold ':' itself) after it.
struct AppAction {
    std::string verb;
    std::string app_id;
    bool operator==(const AppAction&) const = default;
};
struct NoAction {};         // "nothing", and any other id without a ':'

using MenuAction = std::variant<NoAction, ShowMainWindow, OpenAboutWindow, QuitLauncher, AppAction>;

// Ids are compared byte for byte.
MenuAction read_menu_id(std::string_view id);

}  // namespace quib::tray
