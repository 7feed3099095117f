#include "core/hooks.hpp"

#include <atomic>

namespace quib::core {
namespace {

std::atomic<AppHook> tray_refresh{nullptr};
std::atomic<AppHook> shown{nullptr};
std::atomic<AppHook> hidden{nullptr};

void call(const std::atomic<AppHook>& hook, platform::App& app) {
    if (AppHook body = hook.load()) body(app);
}

}  // namespace

void install_hooks(Hooks hooks) {
    tray_refresh.store(hooks.refresh_tray);
    shown.store(hooks.main_window_shown);
    hidden.store(hooks.main_window_hidden);
}

void refresh_tray(platform::App& app) { call(tray_refresh, app); }
void main_window_shown(platform::App& app) { call(shown, app); }
void main_window_hidden(platform::App& app) { call(hidden, app); }

}  // namespace quib::core
