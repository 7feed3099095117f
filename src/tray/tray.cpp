#include "tray/tray.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/engine_jobs.hpp"
#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "core/running_apps.hpp"
#include "core/status_reads.hpp"
#include "platform/app.hpp"
#include "platform/icon_image.hpp"
#include "platform/tray.hpp"
#include "support/files.hpp"
#include "tray/menu_action.hpp"
#include "tray/menu_order.hpp"
#include "tray/refresh_gate.hpp"
#include "tray/tray_jobs.hpp"
#include "tray/tray_menu.hpp"

namespace quib::tray {
namespace {

constexpr const char* kTitle = "Kemro App Quib";
constexpr std::size_t kMostIconBytes = 4u << 20;

// The picture beside the program, decoded; none when it is missing, unreadable or not a PNG.
std::optional<platform::RgbaImage> read_tray_picture(platform::App& app) {
    const auto resources = app.resource_dir();
    if (!resources) return std::nullopt;
    const auto bytes = support::read_small_file(*resources / "icons" / "tray" / "44x44.png", kMostIconBytes);
    if (!bytes) return std::nullopt;
    return platform::decode_icon_png(*bytes);
}

// GTK thread: the rebuild's menu replaces the one shown, unless a rebuild that started later has
// set its own already or the tray is gone. A menu the tray does not take leaves the old one.
void set_menu(platform::App& app, MenuOrder& order, std::uint64_t number, const platform::TrayMenu& menu) {
    const auto host = app.state<platform::TrayHost>();
    platform::TrayIcon* icon = host ? host->find(kTrayId) : nullptr;
    if (!icon) return;
    order.set_if_newer(number, [&] { return icon->set_menu(menu).has_value(); });
}

// The end of every tray action, whatever its outcome: the pages read the apps again, and so does
// the tray.
void announce_change(platform::App& app) {
    try {
        app.emit("apps:changed", nullptr);
    } catch (...) {
        // The page reads the list again on its next refresh.
    }
    refresh_tray(app);
}

// While a rebuild runs, the request is folded into the one that follows it.
void ask_for_rebuild(platform::App& app) {
    if (const auto gate = app.state<RefreshGate>(); gate && !gate->request()) return;
    app.runtime().spawn([&app] { rebuild_tray(app); });
}

// A rebuild has ended: the one that waited, if any, starts after the gate's pause and reads a fresh
// status.
void rebuild_ended(platform::App& app) {
    const auto gate = app.state<RefreshGate>();
    if (!gate) return;
    if (const auto pause = gate->finished()) app.runtime().after(*pause, [&app] { rebuild_tray(app); });
}

}  // namespace

std::expected<void, std::string> setup_tray(platform::App& app) {
    app.manage(std::make_shared<MenuOrder>());
    app.manage(std::make_shared<RefreshGate>());
    platform::TrayIconSetup setup;
    setup.id = kTrayId;
    setup.title = kTitle;
    setup.icon = read_tray_picture(app);
    setup.menu = build_tray_menu({}, std::nullopt);
    setup.on_menu_event = [&app](const std::string& item_id) { on_tray_menu_event(app, item_id); };
    if (auto made = platform::tray_host(app).create(std::move(setup)); !made) return made;
    // The first menu: nothing has changed since the start, so the status run the launcher started
    // with answers it.
    ask_for_rebuild(app);
    return {};
}

void refresh_tray(platform::App& app) {
    // Whatever asks has changed something the menu may show: the rebuild's status must come from a
    // run that starts from now on, never from one already in flight.
    core::note_status_change(app);
    ask_for_rebuild(app);
}

void refresh_tray_update_item(platform::App& app) { ask_for_rebuild(app); }

void rebuild_tray(platform::App& app) {
    const auto launcher = app.state<core::Launcher>();
    const auto order = app.state<MenuOrder>();
    if (!launcher || !order) return rebuild_ended(app);
    const std::uint64_t number = order->start();
    // A status run that started since the last change answers this rebuild: one already in flight
    // (at start, the one the launcher started with, which the page's first read takes too), or one
    // of its own.
    core::read_status_since_last_change(
        app, engine::clone_engine_config(launcher->engine), [&app, order, number](core::StatusResult result) {
            // A failed or lost status run is shown as nothing running; nobody hears of the failure.
            std::vector<core::RunningApp> running;
            if (result && *result) running = core::read_running_apps(**result);
            std::optional<std::string> pending;
            if (const auto launcher_now = app.state<core::Launcher>()) pending = launcher_now->pending_update_version();
            auto menu = build_tray_menu(running, pending);
            // The status is read: a rebuild that waited may start now (the menus keep their order).
            rebuild_ended(app);
            app.on_main([&app, order, number, menu = std::move(menu)] { set_menu(app, *order, number, menu); });
        });
}

void on_tray_menu_event(platform::App& app, const std::string& item_id) {
    const MenuAction action = read_menu_id(item_id);
    if (std::holds_alternative<ShowMainWindow>(action)) {
        core::show_main_window(app);
    } else if (std::holds_alternative<OpenAboutWindow>(action)) {
        // A window that would not open is not worth a word from the tray: the hook drops the error.
        core::open_about_window(app);
    } else if (std::holds_alternative<QuitLauncher>(action)) {
        // The exit event then saves what must outlive the launcher; apps keep running.
        app.request_exit(0);
    } else if (const auto* job = std::get_if<AppAction>(&action)) {
        app.runtime().spawn([&app, verb = job->verb, app_id = job->app_id]() mutable {
            tray_job(app, std::move(verb), std::move(app_id));
        });
    }
}

void tray_job(platform::App& app, std::string verb, std::string app_id) {
    const auto launcher = app.state<core::Launcher>();
    if (!launcher) return announce_change(app);
    if (verb == "open") {
        // Opened as the card's Open does; the outcome, a refusal included, is dropped.
        core::open_running_app(app, std::move(app_id), std::nullopt, [&app](core::OpenedApp) { announce_change(app); });
        return;
    }
    const std::uint64_t limit = tray_job_limit(verb);
    core::engine_job_then(
        app.runtime(), limit,
        [config = engine::clone_engine_config(launcher->engine), verb = std::move(verb),
         app_id = std::move(app_id)]() mutable { return tray_engine_job(std::move(config), std::move(verb), std::move(app_id)); },
        [&app](platform::JobResult<core::Outcome<nlohmann::json>>) { announce_change(app); });
}

}  // namespace quib::tray
