#include "apps/main_window.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/fake_app.hpp"
#include "core/hooks.hpp"
#include "platform/tray.hpp"

namespace quib::apps {
namespace {

// Hooks are plain functions, so the one the close may call writes here.
int watch_stops = 0;

// A tray host whose icon the desktop shows or not, as the test says.
class TrayThatShows : public platform::TrayHost {
public:
    explicit TrayThatShows(bool shown) : shown_(shown) {}
    std::expected<void, std::string> create(platform::TrayIconSetup) override { return {}; }
    platform::TrayIcon* find(std::string_view) override { return nullptr; }
    bool shows_an_icon() const override { return shown_; }
    void remove_all() override {}

private:
    bool shown_;
};

TEST(MainWindowClose, QuitsTheLauncherUnlessTheDesktopShowsTheTrayIcon) {
    struct Case {
        const char* what;
        std::optional<bool> tray_shown;   // none: no tray host at all
        bool quits;
    };
    core::install_hooks({.main_window_hidden = [](platform::App&) { ++watch_stops; }});
    for (const Case& c : {Case{"no tray host", std::nullopt, true},
                          Case{"a tray the desktop has not taken", false, true},
                          Case{"a tray icon on show", true, false}}) {
        SCOPED_TRACE(c.what);
        watch_stops = 0;
        test::FakeApp app;
        app.window_refusal.reset();
        ASSERT_TRUE(create_main_window(app));
        if (c.tray_shown) app.manage<platform::TrayHost>(std::make_shared<TrayThatShows>(*c.tray_shown));
        app.window_requests.clear();

        // The window is never destroyed: the close is refused either way, and it goes out of sight.
        EXPECT_TRUE(app.fake_window(kMainLabel)->press_close_button());
        EXPECT_EQ(app.window_requests, std::vector<std::string>{"hide"});
        if (c.quits) {
            // As the tray's Quit: the launcher ends with 0, and the model watch ends with it.
            EXPECT_EQ(app.exit_code(), 0);
            EXPECT_EQ(watch_stops, 0);
        } else {
            // Hidden, the model watch stopped, and the launcher lives on in the tray.
            EXPECT_EQ(app.exit_code(), std::nullopt);
            EXPECT_EQ(watch_stops, 1);
        }
    }
    core::install_hooks({});
}

}  // namespace
}  // namespace quib::apps
