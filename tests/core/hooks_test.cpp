/*
 * Checks that the tray and window functions forward to whichever bodies were last installed.
 * Recording lambdas append a line to one shared list, a helper calls the window functions in a
 * fixed order, and the list is compared whole, so both order and arguments count. The installed
 * bodies outlive a test, so the fixture clears the list before each one and empties the hooks
 * after it.
 */
#include "core/hooks.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/fake_app.hpp"

namespace quib::core {
namespace {

using Calls = std::vector<std::string>;

// What the bodies were asked, in order. Hooks are plain functions, so they write here.
Calls calls;

void fill_in_recorders() {
    install_hooks({.refresh_tray = [](platform::App&) { calls.push_back("tray"); }});
    install_window_hooks({
        .show_main_window = [](platform::App&) { calls.push_back("main"); },
        .open_about_window = [](platform::App&) { calls.push_back("about"); },
        .open_running_app =
            [](platform::App&, std::string app_id, std::optional<std::string> name,
               std::move_only_function<void(OpenedApp)> done) {
                calls.push_back("open " + app_id + " " + name.value_or("-"));
                // Answering before returning puts the caller's "opened notes" right after "open
                // notes Notes", the order the first test expects.
                done(nlohmann::ordered_json{{"id", app_id}});
            },
        .fetch_app_media = [](platform::App&, std::string window_label, std::string app_id) {
            calls.push_back("media " + window_label + " " + app_id);
        },
    });
}

void call_every_window_hook(platform::App& app) {
    show_main_window(app);
    open_about_window(app);
    open_running_app(app, "notes", "Notes", [](OpenedApp opened) {
        calls.push_back(opened ? "opened " + opened->at("id").get<std::string>() : "failed");
    });
    fetch_app_media(app, "app-notes", "notes");
}

class WindowHooks : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    void TearDown() override {
        install_hooks({});
        install_window_hooks({});
    }
    test::FakeApp app;
};

TEST_F(WindowHooks, EachCallReachesItsOwnBodyWithTheCallersArguments) {
    fill_in_recorders();
    call_every_window_hook(app);
    EXPECT_EQ(calls, (Calls{"main", "about", "open notes Notes", "opened notes", "media app-notes notes"}));
}

TEST_F(WindowHooks, EmptiedTheyDoNothingAndLeaveTheOtherHooksAlone) {
    fill_in_recorders();
    // Replaces only the window set, so the tray recorder stays. With no body behind
    // open_running_app its callback must not run either, or "failed" would join the list.
    install_window_hooks({});
    call_every_window_hook(app);
    refresh_tray(app);
    // The setup hook fills in the window hooks after start-up has filled in the others.
    EXPECT_EQ(calls, Calls{"tray"});
}

}  // namespace
}  // namespace quib::core
