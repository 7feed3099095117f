#include "apps/main_window.hpp"

#include <string>

#include "config/bench_settings.hpp"
#include "core/hooks.hpp"
#include "platform/app.hpp"
#include "platform/tray.hpp"

namespace quib::apps {
namespace {

constexpr double kWidth = 1100;
constexpr double kHeight = 720;

// Whether the desktop shows the launcher's tray icon, whose menu brings a hidden main window back
// and quits the launcher.
bool tray_icon_shown(platform::App& app) {
    const auto host = app.state<platform::TrayHost>();
    return host && host->shows_an_icon();
}

// Closing the main window hides it while the tray icon is shown: the close is refused, the page
// keeps its state and the launcher lives on in the tray. Without the icon nothing could bring the
// window back or end the launcher, so closing it quits the launcher as the tray's Quit does (the
// apps keep running); the window goes out of sight at once, while the launcher ends.
void main_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event) {
    if (event.kind != platform::WindowEventKind::CloseRequested) return;
    event.prevent_close = true;
    window.hide();
    if (!tray_icon_shown(app)) return app.request_exit(0);
    core::main_window_hidden(app);
}

}  // namespace

std::expected<void, std::string> create_main_window(platform::App& app) {
    platform::WindowSpec layout;
    layout.label = kMainLabel;
    layout.url = "index.html";
    // A benchmark's faster status poll reaches the page in its address (test and demo builds only).
    if (const auto poll = config::bench_poll_ms()) layout.url += "?poll=" + std::to_string(*poll);
    layout.title = "Kemro App Quib";
    layout.width = kWidth;
    layout.height = kHeight;
    layout.min_size = {720, 560};
    layout.resizable = true;
    auto window = app.create_window(layout);
    if (!window) return std::unexpected(window.error());
    (*window)->set_inner_size(kWidth, kHeight);
    (*window)->center();
    (*window)->on_event([&app](platform::Window& w, platform::WindowEvent& event) { main_window_event(app, w, event); });
    return {};
}

void show_main_window(platform::App& app) {
    // Links and second starts may arrive on any thread; windows are only touched on the main one.
    app.on_main([&app] {
        platform::Window* window = app.window(kMainLabel);
        if (!window) return;
        // Each step is asked for whatever became of the one before it.
        window->show();
        window->unminimize();
        window->focus();
        core::main_window_shown(app);
    });
}

}  // namespace quib::apps
