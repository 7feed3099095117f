#pragma once
// An application with no windows and no display for the tray's tests, with a tray host of the test's
// own in place of the desktop's. It records the events sent to the pages, the icon made, every menu
// set and every hand-over to the main thread (each rebuild hands over once, when its status run has
// ended), and lets the test wait for any of them.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/tray.hpp"

namespace quib::tray::testing_support {

// Everything the test watches, under one lock.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, platform::Json>> events;
    std::optional<platform::TrayIconSetup> created;
    std::vector<platform::TrayMenu> menus;   // set after the first
    std::size_t main_hand_overs = 0;
    std::optional<int> exit_code;

    template <class Change>
    void note(Change&& change) {
        std::scoped_lock lock(mutex);
        change();
        changed.notify_all();
    }
    // Waits (for at most a minute, so a fault fails instead of hanging) until `done` holds.
    template <class Done>
    bool wait(Done&& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), done);
    }
};

class FakeTrayIcon : public platform::TrayIcon {
public:
    explicit FakeTrayIcon(Record& record) : record_(record) {}
    std::expected<void, std::string> set_menu(const platform::TrayMenu& menu) override {
        record_.note([&] { record_.menus.push_back(menu); });
        return {};
    }

private:
    Record& record_;
};

class FakeTrayHost : public platform::TrayHost {
public:
    explicit FakeTrayHost(Record& record) : record_(record), icon_(record) {}
    std::expected<void, std::string> create(platform::TrayIconSetup setup) override {
        if (fail) return std::unexpected(std::string("no tray here"));
        record_.note([&] { record_.created = setup; });
        handler_ = std::move(setup.on_menu_event);
        return {};
    }
    platform::TrayIcon* find(std::string_view id) override {
        return record_.created && record_.created->id == id ? &icon_ : nullptr;
    }
    void remove_all() override {
        record_.note([&] { record_.created.reset(); });
    }
    // Chooses a menu item, as the desktop would.
    void choose(const std::string& id) { handler_(id); }

    bool fail = false;

private:
    Record& record_;
    FakeTrayIcon icon_;
    platform::TrayMenuHandler handler_;
};

class TrayApp : public platform::App {
public:
    explicit TrayApp(std::filesystem::path resources) : resources_(std::move(resources)) {
        host = std::make_shared<FakeTrayHost>(record);
        manage<platform::TrayHost>(host);
    }

    Record record;
    std::shared_ptr<FakeTrayHost> host;

    void emit(const std::string& event, const platform::Json& payload) override {
        record.note([&] { record.events.emplace_back(event, payload); });
    }
    std::expected<platform::Window*, std::string> create_window(const platform::WindowSpec&) override {
        return std::unexpected(std::string("no windows here"));
    }
    platform::Window* window(std::string_view) override { return nullptr; }
    std::vector<std::string> window_labels() const override { return {}; }
    void on_main(platform::Work work) override {
        work();
        record.note([&] { ++record.main_hand_overs; });
    }
    void request_exit(int code) override { record.note([&] { record.exit_code = code; }); }
    std::expected<void, std::string> restart_into(const std::filesystem::path&) override { return {}; }
    std::expected<std::filesystem::path, std::string> resource_dir() const override { return resources_; }
    const platform::AppContext& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return arguments_; }
    platform::Runtime& runtime() override { return platform::shared_runtime(); }

private:
    std::filesystem::path resources_;
    platform::AppContext context_;
    std::vector<std::string> arguments_;
};

}  // namespace quib::tray::testing_support
