/*
 * Keeps one atomic function pointer per hook, filled by the two install functions and read by the
 * forwarding functions below them. A forwarder calls the body on the caller's own thread, so the
 * caller waits as long as the body takes. Installing a set replaces every pointer of that set, and
 * a member left at its default clears its hook.
 */
#include "core/hooks.hpp"

#include <atomic>
#include <utility>

namespace quib::core {
namespace {

std::atomic<AppHook> tray_refresh{nullptr};
std::atomic<AppHook> tray_update{nullptr};
std::atomic<AppHook> shown{nullptr};
std::atomic<AppHook> hidden{nullptr};

std::atomic<AppHook> main_window{nullptr};
std::atomic<AppHook> about_window{nullptr};
std::atomic<OpenAppHook> app_opening{nullptr};
std::atomic<WindowMediaHook> app_media{nullptr};

// The pointer is loaded once into `body`, so the test and the call see the same value even while
// an install runs on another thread.
void call(const std::atomic<AppHook>& hook, platform::App& app) {
    if (AppHook body = hook.load()) body(app);
}

}  // namespace

void install_hooks(Hooks hooks) {
    tray_refresh.store(hooks.refresh_tray);
    tray_update.store(hooks.tray_update_item);
    shown.store(hooks.main_window_shown);
    hidden.store(hooks.main_window_hidden);
}

void install_window_hooks(WindowHooks hooks) {
    main_window.store(hooks.show_main_window);
    about_window.store(hooks.open_about_window);
    app_opening.store(hooks.open_running_app);
    app_media.store(hooks.fetch_app_media);
}

void refresh_tray(platform::App& app) { call(tray_refresh, app); }
void tray_update_item(platform::App& app) { call(tray_update, app); }
void main_window_shown(platform::App& app) { call(shown, app); }
void main_window_hidden(platform::App& app) { call(hidden, app); }

void show_main_window(platform::App& app) { call(main_window, app); }
void open_about_window(platform::App& app) { call(about_window, app); }

void open_running_app(platform::App& app, std::string app_id, std::optional<std::string> name,
                      std::move_only_function<void(OpenedApp)> done) {
    // With no hook installed, `done` is destroyed uncalled, so the caller gets no answer.
    if (OpenAppHook body = app_opening.load()) body(app, std::move(app_id), std::move(name), std::move(done));
}

void fetch_app_media(platform::App& app, std::string window_label, std::string app_id) {
    if (WindowMediaHook body = app_media.load()) body(app, std::move(window_label), std::move(app_id));
}

}  // namespace quib::core
