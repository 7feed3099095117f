// The desktop's tray host: a StatusNotifierItem with a com.canonical.dbusmenu menu, through the
// appindicator library. The library is loaded when the first icon is made (the Ayatana one, else the
// older one of the same interface), so the program itself links neither. Where neither is installed
// the icon cannot be made, and the launcher's start fails with the loader's words; a desktop that
// has the library but no tray to show the icon in is no failure.

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "platform/app.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/tray.hpp"
#include "platform/tray_gtk_menu.hpp"
#include "platform/tray_icon_file.hpp"
#include "platform/tray_registration.hpp"

namespace quib::platform {
namespace {

// The library's values of its two enumerations that we use.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct IndicatorLibrary {
    GObject* (*make)(const char* id, const char* icon_name, int category) = nullptr;
    void (*set_status)(GObject* indicator, int status) = nullptr;
    void (*set_menu)(GObject* indicator, GtkMenu* menu) = nullptr;
    void (*set_icon_full)(GObject* indicator, const char* icon_name, const char* description) = nullptr;
    void (*set_title)(GObject* indicator, const char* title) = nullptr;
};

template <class Fn>
bool bind(void* handle, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(::dlsym(handle, name));
    return slot != nullptr;
}

std::expected<IndicatorLibrary, std::string> open_library() {
    std::string failures;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
        // Never closed: the library registers GObject types, which cannot be unloaded.
        void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            failures += std::string(failures.empty() ? "" : "; ") + (why ? why : name);
            continue;
        }
        IndicatorLibrary library;
        if (bind(handle, "app_indicator_new", library.make) && bind(handle, "app_indicator_set_status", library.set_status) &&
            bind(handle, "app_indicator_set_menu", library.set_menu) &&
            bind(handle, "app_indicator_set_icon_full", library.set_icon_full) &&
            bind(handle, "app_indicator_set_title", library.set_title)) {
            return library;
        }
        failures += std::string(failures.empty() ? "" : "; ") + name + " lacks the functions of the tray";
    }
    return std::unexpected("The tray library could not be loaded: " + failures);
}

// Loaded once per process, on first use.
const std::expected<IndicatorLibrary, std::string>& library() {
    static const auto loaded = open_library();
    return loaded;
}

// A private folder for the icon file: the user's runtime folder (GLib falls back to the cache).
std::filesystem::path icon_parent() { return g_get_user_runtime_dir(); }

class IndicatorIcon final : public TrayIcon {
public:
    IndicatorIcon(const IndicatorLibrary& functions, GObjectPtr<GObject> indicator, TrayMenuHandler handler,
                  std::optional<TrayIconFile> picture, const std::string& icon_name)
        : functions_(functions),
          indicator_(std::move(indicator)),
          handler_(std::move(handler)),
          picture_(std::move(picture)),
          retry_(indicator_.get(), icon_name) {}

    std::expected<void, std::string> set_menu(const TrayMenu& menu) override {
        auto built = build_gtk_menu(menu, &handler_);
        if (!built) return std::unexpected(std::string("The tray menu could not be made."));
        // The indicator takes a reference of its own and lets the old menu go.
        functions_.set_menu(indicator_.get(), built.get());
        keep_until_clicks_handled(std::exchange(shown_, std::move(built)));
        return {};
    }

    GObject* indicator() const { return indicator_.get(); }
    bool shown() const { return retry_.shown(); }

private:
    // A click the desktop sent for an item is carried out on a later turn of the main loop. One
    // sent for the menu just replaced would be lost with its items, so that menu lives until the
    // loop has nothing more urgent to do than let it go.
    static void keep_until_clicks_handled(GObjectPtr<GtkMenu> replaced) {
        if (!replaced) return;
        g_idle_add_full(G_PRIORITY_LOW, [](gpointer) { return G_SOURCE_REMOVE; }, replaced.release(),
                        [](gpointer menu) { g_object_unref(menu); });
    }

    const IndicatorLibrary& functions_;
    GObjectPtr<GObject> indicator_;
    TrayMenuHandler handler_;   // the menus' items point at it, so it lives as long as the icon
    std::optional<TrayIconFile> picture_;
    GObjectPtr<GtkMenu> shown_;   // our own reference to the menu shown
    TrayRegistrationRetry retry_;   // declared last: it goes before the indicator it watches
};

class IndicatorHost final : public TrayHost {
public:
    std::expected<void, std::string> create(TrayIconSetup setup) override {
        const auto& functions = library();
        if (!functions) return std::unexpected(functions.error());
        if (icons_.contains(setup.id)) return std::unexpected("A tray icon with the id " + setup.id + " exists already.");

        // A picture that cannot be written leaves the icon without one, as a missing picture does.
        std::optional<TrayIconFile> picture;
        if (setup.icon) {
            if (auto written = TrayIconFile::write(icon_parent(), *setup.icon)) picture = std::move(*written);
        }
        const std::string icon_name = picture ? picture->path().string() : std::string();
        auto indicator = adopt(functions->make(setup.id.c_str(), icon_name.c_str(), kCategoryApplicationStatus));
        if (!indicator) return std::unexpected("The tray icon " + setup.id + " could not be made.");
        functions->set_title(indicator.get(), setup.title.c_str());
        if (picture) functions->set_icon_full(indicator.get(), icon_name.c_str(), setup.title.c_str());

        auto icon = std::make_unique<IndicatorIcon>(*functions, std::move(indicator), std::move(setup.on_menu_event),
                                                    std::move(picture), icon_name);
        if (auto set = icon->set_menu(setup.menu); !set) return set;
        functions->set_status(icon->indicator(), kStatusActive);
        icons_.emplace(std::move(setup.id), std::move(icon));
        return {};
    }

    TrayIcon* find(std::string_view id) override {
        auto it = icons_.find(id);
        return it == icons_.end() ? nullptr : it->second.get();
    }

    bool shows_an_icon() const override {
        return std::ranges::any_of(icons_, [](const auto& entry) { return entry.second->shown(); });
    }

    void remove_all() override { icons_.clear(); }

private:
    std::map<std::string, std::unique_ptr<IndicatorIcon>, std::less<>> icons_;
};

}  // namespace

TrayHost& tray_host(App& app) {
    if (auto host = app.state<TrayHost>()) return *host;
    app.manage<TrayHost>(std::make_shared<IndicatorHost>());
    return *app.state<TrayHost>();
}

}  // namespace quib::platform
