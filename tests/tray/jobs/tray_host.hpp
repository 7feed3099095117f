#pragma once
// A tray host of the test's own in place of the desktop's: it records the icon made and every menu
// set after the first (from whichever thread sets it), and chooses menu items as the desktop would.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tray.hpp"

namespace quib::tray::testing_support {

// What the host and its icon were given, under one lock.
struct TrayRecord {
    mutable std::mutex mutex;
    std::optional<platform::TrayIconSetup> created;
    std::vector<platform::TrayMenu> menus;   // set after the first
};

class FakeTrayIcon : public platform::TrayIcon {
public:
    explicit FakeTrayIcon(TrayRecord& record) : record_(record) {}
    std::expected<void, std::string> set_menu(const platform::TrayMenu& menu) override {
        std::scoped_lock lock(record_.mutex);
        record_.menus.push_back(menu);
        return {};
    }

private:
    TrayRecord& record_;
};

class FakeTrayHost : public platform::TrayHost {
public:
    FakeTrayHost() : icon_(record_) {}
    std::expected<void, std::string> create(platform::TrayIconSetup setup) override {
        if (fail) return std::unexpected(std::string("no tray here"));
        handler_ = setup.on_menu_event;
        std::scoped_lock lock(record_.mutex);
        record_.created = std::move(setup);
        return {};
    }
    platform::TrayIcon* find(std::string_view id) override {
        std::scoped_lock lock(record_.mutex);
        return record_.created && record_.created->id == id ? &icon_ : nullptr;
    }
    bool shows_an_icon() const override { return false; }
    void remove_all() override {
        std::scoped_lock lock(record_.mutex);
        record_.created.reset();
    }
    // Chooses a menu item, as the desktop would.
    void choose(const std::string& id) { handler_(id); }

    std::optional<platform::TrayIconSetup> created() const {
        std::scoped_lock lock(record_.mutex);
        return record_.created;
    }
    std::vector<platform::TrayMenu> menus() const {
        std::scoped_lock lock(record_.mutex);
        return record_.menus;
    }

    bool fail = false;

private:
    TrayRecord record_;
    FakeTrayIcon icon_;
    platform::TrayMenuHandler handler_;
};

}  // namespace quib::tray::testing_support
