// The app windows themselves: making and raising them, their frames, and the hooks that keep their
// pages inside the app (app_window_hooks).

#include "apps/app_window.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

#include <webkit2/webkit2.h>

#include "apps/app_window_hooks.hpp"
#include "apps/app_window_rules.hpp"
#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "engine/engine_config.hpp"
#include "core/window_frames.hpp"
#include "platform/app.hpp"
#include "platform/gobject_ptr.hpp"
#include "support/quoted_text.hpp"

namespace quib::apps {
namespace {

using trouble::EngineError;

constexpr double kDefaultWidth = 1000;
constexpr double kDefaultHeight = 760;
constexpr double kMinWidth = 400;
constexpr double kMinHeight = 320;

// The app windows' shared record, registered with the application.
struct AppWindowBook {
    // A frame was recorded since windows.json was last written.
    std::atomic<bool> unsaved{false};
    // By window label; GTK thread only.
    std::unordered_map<std::string, std::shared_ptr<AppWindowHooks>> hooks;
    // Where WebKit keeps the compiled rules of the windows' top frames; made with the first
    // window. GTK thread only.
    platform::GObjectPtr<WebKitUserContentFilterStore> rules;
};

std::shared_ptr<AppWindowBook> book(platform::App& app) {
    app.manage(std::make_shared<AppWindowBook>());   // keeps the first one registered
    return app.state<AppWindowBook>();
}

void save_frames(core::Launcher& launcher, const core::FrameTable& frames, AppWindowBook& records) {
    // Cleared before the write; a failed write leaves the frames to the next close or the exit.
    records.unsaved = false;
    if (!core::save_window_frames(frames, engine::config_dir(launcher.engine))) records.unsaved = true;
}

// The frame recorder: moves and resizes go into the table; a close request also writes windows.json.
void remember_window_frame(platform::App& app, AppWindowBook& records, const std::string& app_id,
                           platform::Window& window, const platform::WindowEvent& event) {
    using Kind = platform::WindowEventKind;
    if (event.kind != Kind::Resized && event.kind != Kind::Moved && event.kind != Kind::CloseRequested) return;
    auto launcher = app.state<core::Launcher>();
    if (!launcher) return;
    const auto [width, height] = window.inner_size();
    const auto [x, y] = window.position();
    const core::Frame frame{width, height, x, y};
    if (event.kind != Kind::CloseRequested) {
        launcher->window_frames.with([&](core::FrameTable& frames) { frames[app_id] = frame; });
        records.unsaved = true;
        return;
    }
    auto copy = launcher->window_frames.with([&](core::FrameTable& frames) {
        frames[app_id] = frame;
        return frames;
    });
    save_frames(*launcher, copy, records);
}

// The rule store lives among the user's caches, beside WebKit's own: the rules are made again
// from the base whenever a window needs them.
WebKitUserContentFilterStore* rules_store(platform::App& app, AppWindowBook& records) {
    if (!records.rules) {
        const auto folder = std::filesystem::path(g_get_user_cache_dir()) / app.context().identity.package_name /
                            "app-window-rules";
        records.rules = platform::adopt(webkit_user_content_filter_store_new(folder.c_str()));
    }
    return records.rules.get();
}

std::optional<std::filesystem::path> download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (!folder || !*folder) return std::nullopt;
    return std::filesystem::path(folder);
}

}  // namespace

std::expected<void, EngineError> open_app_window(platform::App& app, const std::string& app_id, const std::string& title,
                                              const std::string& url) {
    const std::string label = app_window_label(app_id);
    auto records = book(app);

    if (platform::Window* existing = app.window(label)) {
        existing->show();
        existing->unminimize();
        existing->focus();
        // An app started again may answer at another address; its window follows it there. A
        // window whose page has left the app goes back to it.
        auto hooks = records->hooks.find(label);
        if (hooks != records->hooks.end()) {
            if (auto address = app_address(app_id, url); address && address->base != hooks->second->base()) {
                hooks->second->set_base(address->base);
                existing->navigate(address->url.href());
            } else {
                hooks->second->bring_back();
            }
        }
        return {};
    }

    auto address = app_address(app_id, url);
    if (!address) return std::unexpected(EngineError(address.error()));

    std::optional<core::Frame> saved;
    if (auto launcher = app.state<core::Launcher>()) {
        saved = launcher->window_frames.with(
            [&](const core::FrameTable& frames) { return find_saved_frame(frames, app_id); });
    }

    platform::WindowSpec layout;
    layout.label = label;
    layout.url = address->url.href();
    layout.title = title;
    layout.width = saved ? saved->width : kDefaultWidth;
    layout.height = saved ? saved->height : kDefaultHeight;
    layout.min_size = {kMinWidth, kMinHeight};
    if (saved) layout.position = {saved->x, saved->y};
    auto made = app.create_window(layout);
    if (!made) return std::unexpected(EngineError(support::quote_safely(app_id) + " could not be given a window: " + made.error() + "."));
    platform::Window* window = *made;

    // The first load only starts once the main loop turns again, so the hooks are in place for it.
    records->hooks[label] = AppWindowHooks::attach(address->base, download_folder(),
                                                   static_cast<WebKitWebView*>(window->native_web_view()),
                                                   rules_store(app, *records));
    window->on_event([&app, records, app_id, label](platform::Window& w, platform::WindowEvent& event) {
        remember_window_frame(app, *records, app_id, w, event);
        if (event.kind == platform::WindowEventKind::Destroyed) {
            auto hooks = records->hooks.find(label);
            if (hooks != records->hooks.end() && hooks->second->view() == w.native_web_view()) {
                records->hooks.erase(hooks);
            }
        }
    });
    spawn_app_icon_task(app, label, app_id);
    return {};
}

void spawn_app_icon_task(platform::App& app, std::string window_label, std::string app_id) {
    // Two network requests: they wait on the blocking pool, never on a worker.
    app.runtime().post_blocking([&app, window_label = std::move(window_label), app_id = std::move(app_id)] {
        core::fetch_app_media(app, window_label, app_id);
    });
}

void save_unsaved_window_frames(platform::App& app) {
    auto records = app.state<AppWindowBook>();
    auto launcher = app.state<core::Launcher>();
    if (!records || !launcher || !records->unsaved) return;
    save_frames(*launcher, launcher->window_frames.copy(), *records);
}

}  // namespace quib::apps
