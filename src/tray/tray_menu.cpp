/*
 * Turns the engine's running apps and a waiting launcher version into a menu held as plain data.
 * build_tray_menu takes each submenu's title from app_label, which in turn asks port_of_url for
 * the port. Nothing is kept between calls, so the menu depends on the arguments alone.
 */
#include "tray/tray_menu.hpp"

namespace quib::tray {

std::optional<std::uint16_t> port_of_url(std::string_view url) {
    std::string_view text = url;
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) text.remove_prefix(colon + 1);
    if (const auto slash = text.find('/'); slash != std::string_view::npos) text = text.substr(0, slash);
    if (text.starts_with('+')) text.remove_prefix(1);
    // An empty text would otherwise pass the loop untouched and come out as port 0.
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The value is at most 65535 before this step, so it reaches 655359 at most and cannot
        // overflow 32 bits.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Leading zeros keep the value small; anything past the largest port is no port at all.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string app_label(const core::RunningApp& app) {
    std::string label = app.id;
    if (app.url) {
        if (const auto port = port_of_url(*app.url)) label += "  port " + std::to_string(*port);
    }
    if (app.health && *app.health == "unavailable") label += "  not answering";
    if (app.updateAvailable) label += "  update ready";
    if (!app.unmet.empty()) {
        std::string kinds;
        // Two kinds a and b read "no a or b model loaded".
        for (const auto& kind : app.unmet) kinds += (kinds.empty() ? "" : " or ") + kind;
        label += "  no " + kinds + " model loaded";
    }
    return label;
}

platform::TrayMenu build_tray_menu(const std::vector<core::RunningApp>& running,
                                   const std::optional<std::string>& pending_version) {
    using platform::TrayMenuItem;
    using platform::TraySeparator;
    platform::TrayMenu menu;
    if (pending_version) {
        menu.emplace_back(TrayMenuItem{"launcher-update", "Kemro App Quib " + *pending_version + " is ready", true});
        menu.emplace_back(TraySeparator{});
    }
    for (const auto& app : running) {
        platform::TraySubmenu submenu{app_label(app), true, {}};
        // Item ids join a verb and the app id with a colon. Open depends on the app having an
        // address.
        submenu.items.push_back({"open:" + app.id, "Open", app.url.has_value()});
        submenu.items.push_back({"stop:" + app.id, "Stop", true});
        if (app.updateAvailable) {
            submenu.items.push_back({"update:" + app.id, "Update to " + *app.updateAvailable, true});
        } else {
            submenu.items.push_back({"update:" + app.id, "Update", false});
        }
        menu.emplace_back(std::move(submenu));
    }
    if (running.empty()) menu.emplace_back(TrayMenuItem{"nothing", "Nothing is running", false});
    menu.emplace_back(TraySeparator{});
    menu.emplace_back(TrayMenuItem{"show", "Show the quib", true});
    menu.emplace_back(TrayMenuItem{"about", "About Kemro App Quib", true});
    menu.emplace_back(TraySeparator{});
    menu.emplace_back(TrayMenuItem{"quit", "Quit", true});
    return menu;
}

}  // namespace quib::tray
