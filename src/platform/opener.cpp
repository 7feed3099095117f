#include "platform/opener.hpp"

#include <gio/gio.h>
#include <memory>
#include <string>
#include <utility>

#include "platform/gobject_ptr.hpp"
#include "platform/serial_lane.hpp"
#include "support/own_environment.hpp"

namespace quib::platform {
namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string message_of(const GError* error, const char* fallback) {
    return error && error->message ? error->message : fallback;
}

// The browser or file manager gets the user's environment, not what the launcher set for itself.
GObjectPtr<GAppLaunchContext> users_launch_context() {
    auto context = adopt(g_app_launch_context_new());
    for (const auto& name : support::launcher_only_names()) g_app_launch_context_unsetenv(context.get(), name.c_str());
    return context;
}

std::expected<void, std::string> launch_default(const char* uri) {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri, users_launch_context().get(), &raw)) return {};
    ErrorPtr error(raw);
    return std::unexpected(message_of(error.get(), "no program opens it"));
}

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
    GError* raw = nullptr;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    ErrorPtr error(raw);
    if (!uri) return std::unexpected(message_of(error.get(), "the path is not valid"));
    return std::string(uri.get());
}

// One request to show a file, handed from one step of the desktop's answers to the next. Each
// callback takes it over; the last one frees it.
struct Reveal {
    std::string file_uri;
    std::string folder_uri;
    std::function<void(const std::string&)> on_failure;

    void fail(const std::string& why) const {
        if (!on_failure) return;
        try {
            on_failure(why);
        } catch (...) {
            // Nothing may unwind into GIO.
        }
    }
};
using RevealPtr = std::unique_ptr<Reveal>;

// Starting the browser forks this process, which costs milliseconds for a process the size of a
// web launcher; a burst of links would hold the GTK thread for all of them. So links are opened one
// after another on a lane of their own, away from it.
SerialLane& opener_lane() {
    static SerialLane* const lane = new SerialLane(shared_runtime());   // lives as long as the process
    return *lane;
}

// Calls `work` on the main thread.
void on_main_loop(std::move_only_function<void()> work) {
    using Work = std::move_only_function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<Work*>(data))();
            } catch (...) {
                // Nothing may unwind into GLib.
            }
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

void on_folder_opened(GObject*, GAsyncResult* result, gpointer data) {
    RevealPtr reveal(static_cast<Reveal*>(data));
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &raw)) return;
    ErrorPtr error(raw);
    reveal->fail(message_of(error.get(), "no program opens folders"));
}

void open_folder(RevealPtr reveal) {
    const std::string uri = reveal->folder_uri;
    g_app_info_launch_default_for_uri_async(uri.c_str(), users_launch_context().get(), nullptr, on_folder_opened,
                                            reveal.release());
}

void on_items_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    RevealPtr reveal(static_cast<Reveal*>(data));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
    ErrorPtr error(raw);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    // A file manager that was asked and did not answer in time may still show the file; opening
    // the folder as well would show it twice.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        reveal->fail(message_of(error.get(), "the file manager did not answer"));
        return;
    }
    open_folder(std::move(reveal));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    RevealPtr reveal(static_cast<Reveal*>(data));
    auto bus = adopt(g_bus_get_finish(result, nullptr));
    if (!bus) {
        open_folder(std::move(reveal));
        return;
    }
    const char* uris[] = {reveal->file_uri.c_str(), nullptr};
    // The call may start a file manager the bus knows how to start.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_items_shown, reveal.release());
}

}  // namespace

void open_url_then(const std::string& url, std::move_only_function<void(OpenedUrl)> done) {
    opener_lane().post([url, done = std::move(done)]() mutable {
        on_main_loop([opened = launch_default(url.c_str()), done = std::move(done)]() mutable { done(std::move(opened)); });
    });
}

void open_url_async(const std::string& url, std::function<void(const std::string&)> on_failure) {
    open_url_then(url, [on_failure = std::move(on_failure)](OpenedUrl opened) {
        if (!opened && on_failure) on_failure(opened.error());
    });
}

std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file,
                                                        std::function<void(const std::string&)> on_failure) {
    const auto absolute = std::filesystem::absolute(file);
    auto file_address = file_uri(absolute);
    if (!file_address) return std::unexpected(file_address.error());
    auto folder_address = file_uri(absolute.parent_path());
    if (!folder_address) return std::unexpected(folder_address.error());
    auto reveal = std::make_unique<Reveal>(Reveal{std::move(*file_address), std::move(*folder_address),
                                                  std::move(on_failure)});
    // Even the connection is asked for without waiting: connecting to a bus that does not answer
    // would hold up every window.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, reveal.release());
    return {};
}

}  // namespace quib::platform
