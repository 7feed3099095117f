#include "platform/opener.hpp"

#include <gio/gio.h>
#include <memory>

namespace quib::platform {
namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<char, GFree>;
struct ObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};

std::expected<void, std::string> launch_default(const char* uri) {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &raw)) return {};
    ErrorPtr error(raw);
    return std::unexpected(std::string(error ? error->message : "no program opens it"));
}

// Whether a file manager on the session bus offers to show and select items.
bool file_manager_listens(GDBusConnection* bus) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.FileManager1"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        500, nullptr, &raw);
    ErrorPtr error(raw);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

std::expected<void, std::string> open_url(const std::string& url) { return launch_default(url.c_str()); }

std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file) {
    const auto absolute = std::filesystem::absolute(file);
    GError* raw = nullptr;
    CharPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
    if (!uri) {
        ErrorPtr error(raw);
        return std::unexpected(std::string(error ? error->message : "the path is not valid"));
    }
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus && file_manager_listens(bus.get())) {
        const char* uris[] = {uri.get(), nullptr};
        g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        return {};
    }
    // No file manager that selects items: open the folder that holds the file instead.
    CharPtr folder_uri(g_filename_to_uri(absolute.parent_path().c_str(), nullptr, nullptr));
    if (!folder_uri) return std::unexpected(std::string("the folder is not valid"));
    return launch_default(folder_uri.get());
}

}  // namespace quib::platform
