#pragma once
// The tray host: icons in the desktop's notification area, each with a menu. A menu is plain data,
// handed over whole and shown exactly as given: a label is text, never a keyboard mnemonic or
// markup. Menus are never edited in place; setting one replaces the old one completely.
//
// Threads: every call into a TrayHost and a TrayIcon happens on the GTK main thread, and the menu
// handler is called there too.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/context.hpp"

namespace quib::platform {

class App;

struct TrayMenuItem {
    std::string id;      // what the menu handler is told when the item is chosen
    std::string label;   // shown as it is
    bool enabled = true;
};

struct TraySeparator {};

struct TraySubmenu {
    std::string label;
    bool enabled = true;
    std::vector<TrayMenuItem> items;
};

using TrayMenuEntry = std::variant<TrayMenuItem, TraySeparator, TraySubmenu>;
using TrayMenu = std::vector<TrayMenuEntry>;

// Called with the id of the chosen item.
using TrayMenuHandler = std::function<void(const std::string& item_id)>;

struct TrayIconSetup {
    std::string id;
    std::string title;                // the name the desktop shows for the icon (in place of a tooltip)
    std::optional<RgbaImage> icon;    // none: the icon is made without a picture
    TrayMenu menu;
    TrayMenuHandler on_menu_event;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Replaces the whole menu.
    virtual std::expected<void, std::string> set_menu(const TrayMenu& menu) = 0;
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Makes the icon and keeps it under its id until the application ends.
    virtual std::expected<void, std::string> create(TrayIconSetup setup) = 0;
    // The icon kept under `id`, or nullptr.
    virtual TrayIcon* find(std::string_view id) = 0;
    // Whether the desktop shows one of the icons now: its tray took it. An icon made where the
    // desktop has no tray, or one it has not taken (yet, or again since its tray went), is not shown.
    virtual bool shows_an_icon() const = 0;
    // Takes every icon away as the application ends: each leaves the desktop's tray, and the picture
    // file written for it goes. Main thread.
    virtual void remove_all() = 0;
};

// The application's tray host: the one registered as the application's TrayHost state, else the
// desktop's own (StatusNotifierItem through the appindicator library, loaded when first needed),
// registered then. A host registered beforehand takes its place, as tests do.
TrayHost& tray_host(App& app);

}  // namespace quib::platform
