// The one file of the app-management code that touches GTK and WebKit: it owns the app windows'
// navigation, download and frame handling.

#include "apps/app_window.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <webkit2/webkit2.h>

#include "apps/app_window_rules.hpp"
#include "catalog/app_media.hpp"
#include "engine/engine_config.hpp"
#include "core/launcher.hpp"
#include "core/window_frames.hpp"
#include "platform/app.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/opener.hpp"

namespace quib::apps {
namespace {

using trouble::EngineError;

constexpr double kDefaultWidth = 1000;
constexpr double kDefaultHeight = 760;
constexpr double kMinWidth = 400;
constexpr double kMinHeight = 320;

bool path_taken(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    // A name that cannot be looked at is not risked.
    if (error) return error != std::errc::no_such_file_or_directory;
    return std::filesystem::exists(status);
}

// Called by WebKit when it needs the file of a download; `folder` is the Download folder.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer folder) {
    try {
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        auto target = free_download_path(*static_cast<const std::filesystem::path*>(folder),
                                         download_file_name(uri ? uri : ""), path_taken);
        platform::GCharPtr destination(g_filename_to_uri(target.c_str(), nullptr, nullptr));
        if (!destination) return FALSE;
        webkit_download_set_destination(download, destination.get());
        return TRUE;
    } catch (...) {
        return FALSE;   // WebKit's own choice of destination
    }
}

// What one app window needs beyond the window layer: the base address its pages stay within and
// its Download folder. Lives from the window's making until it is destroyed; GTK thread only.
class AppWindowHooks {
public:
    AppWindowHooks(std::string base, std::optional<std::filesystem::path> downloads, WebKitWebView* view)
        : base_(std::move(base)),
          downloads_(std::move(downloads)),
          view_(platform::retain(view)),
          context_(platform::retain(webkit_web_view_get_context(view))) {
        g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
        // Downloads are announced by the context all windows share; each app window takes its own.
        download_handler_ = g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
    }
    ~AppWindowHooks() {
        g_signal_handlers_disconnect_by_data(view_.get(), this);
        if (download_handler_) g_signal_handler_disconnect(context_.get(), download_handler_);
    }
    AppWindowHooks(const AppWindowHooks&) = delete;
    AppWindowHooks& operator=(const AppWindowHooks&) = delete;

    const std::string& base() const { return base_; }
    void set_base(std::string base) { base_ = std::move(base); }
    const void* view() const { return view_.get(); }

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        try {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            auto navigation = judge_navigation(uri ? uri : "", static_cast<AppWindowHooks*>(self)->base_);
            if (navigation.route == Route::Stay) return FALSE;
            // Whether the browser started is not the window's concern: it stays where it is.
            if (navigation.route == Route::Browser) (void)platform::open_url(navigation.address);
        } catch (...) {
            // Refused below, like any address that leaves the app.
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
        auto* hooks = static_cast<AppWindowHooks*>(self);
        if (webkit_download_get_web_view(download) != hooks->view_.get()) return;
        if (!hooks->downloads_) return;   // the desktop names no Download folder: WebKit's own choice
        try {
            auto* folder = new std::filesystem::path(*hooks->downloads_);
            g_signal_connect_data(
                download, "decide-destination", G_CALLBACK(on_decide_destination), folder,
                [](gpointer data, GClosure*) { delete static_cast<std::filesystem::path*>(data); }, GConnectFlags{});
        } catch (...) {
        }
    }

    std::string base_;
    std::optional<std::filesystem::path> downloads_;
    platform::GObjectPtr<WebKitWebView> view_;
    platform::GObjectPtr<WebKitWebContext> context_;
    gulong download_handler_ = 0;
};

// The app windows' shared record, registered with the application.
struct AppWindowBook {
    // A frame was recorded since windows.json was last written.
    std::atomic<bool> unsaved{false};
    // By window label; GTK thread only.
    std::unordered_map<std::string, std::unique_ptr<AppWindowHooks>> hooks;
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
        // An app started again may answer at another address; its window follows it there.
        auto hooks = records->hooks.find(label);
        if (hooks != records->hooks.end()) {
            if (auto address = app_address(app_id, url); address && address->base != hooks->second->base()) {
                hooks->second->set_base(address->base);
                existing->navigate(address->url.href());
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
    if (!made) return std::unexpected(EngineError(app_id + " could not be given a window: " + made.error() + "."));
    platform::Window* window = *made;

    // The first load only starts once the main loop turns again, so the policy is in place for it.
    records->hooks[label] = std::make_unique<AppWindowHooks>(
        address->base, download_folder(), static_cast<WebKitWebView*>(window->native_web_view()));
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
        catalog::fetch_app_media(app, window_label, app_id);
    });
}

void save_unsaved_window_frames(platform::App& app) {
    auto records = app.state<AppWindowBook>();
    auto launcher = app.state<core::Launcher>();
    if (!records || !launcher || !records->unsaved) return;
    save_frames(*launcher, launcher->window_frames.copy(), *records);
}

}  // namespace quib::apps
