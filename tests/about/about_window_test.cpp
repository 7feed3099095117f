// The About window's commands against an application without a display: what is asked of the window
// layer, and in which order.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../common/fake_app.hpp"
#include "about/about_commands.hpp"
#include "about/about_window.hpp"
#include "core/launcher.hpp"

namespace {

using quib::platform::Json;

// The commands are called directly and their return value is checked, so the responder is a null
// one. The invocation points at `app`, which must outlive it.
quib::platform::Invocation call_on(quib::test::FakeApp& app, const char* command) {
    return {command, quib::platform::CallArgs("{}"), "main", &app, quib::platform::Responder(nullptr)};
}

// Opens the window twice against the same app: the first call has to build it, the second has to
// find it again.
TEST(AboutWindow, IsBuiltOnceFixedAndCentredThenOnlyRaised) {
    quib::test::FakeApp app;
    app.window_refusal.reset();   // it builds windows that write down every request
    ASSERT_TRUE(quib::about::open_about_window(app));
    ASSERT_EQ(app.built.size(), 1u);
    const auto& layout = app.built[0];
    EXPECT_EQ(layout.label, "about");
    EXPECT_EQ(layout.url, "about.html");
    EXPECT_EQ(layout.title, "About Kemro App Quib");
    EXPECT_EQ(std::pair(layout.width, layout.height), std::pair(420.0, 715.0));
    EXPECT_FALSE(layout.resizable);
    EXPECT_FALSE(layout.maximizable);
    EXPECT_TRUE(layout.visible);
    EXPECT_FALSE(layout.position.has_value()) << "the layer centres a window without a position";
    // The whole list is compared, so an extra request or another order fails too.
    EXPECT_EQ(app.window_requests, (std::vector<std::string>{"size 420x715", "center"}));

    // Drops the requests of the first opening, so that the list below holds only what the second
    // one asked for.
    app.window_requests.clear();
    ASSERT_TRUE(quib::about::open_about_window(app));
    EXPECT_EQ(app.built.size(), 1u) << "a second window was built";
    EXPECT_EQ(app.window_requests, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

// The refusal text is set without a full stop and has to come back inside the command's own
// sentence, as a JSON string.
TEST(AboutCommands, OpenSaysWhyTheWindowWouldNotOpen) {
    quib::test::FakeApp app;
    app.window_refusal = "the display is gone";
    quib::core::Launcher launcher(quib::engine::EngineConfig{}, quib::core::Settings{}, quib::core::FrameTable{});
    auto call = call_on(app, "about_open");
    EXPECT_EQ(quib::about::command_about_open(call, launcher),
              std::unexpected(Json("The About window would not open: the display is gone.")));
    // The same call is tried again once the refusal is lifted. One built window at the end shows
    // that the refused attempt neither counted nor stands in the way of a later one.
    app.window_refusal.reset();
    EXPECT_EQ(quib::about::command_about_open(call, launcher), Json(nullptr));
    EXPECT_EQ(app.built.size(), 1u);
}

// Closing is tried first with no window, where nothing may be asked of the window layer, and then
// with one open.
TEST(AboutCommands, CloseAsksTheOpenWindowAndAnswersNullAlways) {
    quib::test::FakeApp app;
    app.window_refusal.reset();
    quib::core::Launcher launcher(quib::engine::EngineConfig{}, quib::core::Settings{}, quib::core::FrameTable{});
    auto call = call_on(app, "about_close");
    EXPECT_EQ(quib::about::command_about_close(call, launcher), Json(nullptr));
    EXPECT_TRUE(app.window_requests.empty());

    ASSERT_TRUE(quib::about::open_about_window(app));
    // Opening left "size" and "center" requests behind; without this the list would not be just
    // "close".
    app.window_requests.clear();
    EXPECT_EQ(quib::about::command_about_close(call, launcher), Json(nullptr));
    EXPECT_EQ(app.window_requests, (std::vector<std::string>{"close"}));
}

TEST(AboutCommands, InfoAnswersTheFactsInTheirOrder) {
    quib::test::FakeApp app;
    app.window_refusal.reset();
    quib::core::Launcher launcher(quib::engine::EngineConfig{}, quib::core::Settings{}, quib::core::FrameTable{});
    auto call = call_on(app, "about_info");
    auto answer = quib::about::command_about_info(call, launcher);
    ASSERT_TRUE(answer);
    std::vector<std::string> keys;
    // Walks the object to see the order its keys are kept in. That order is not alphabetical: a
    // sorted object would begin with "license" and fail.
    for (auto it = answer->begin(); it != answer->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "released", "license", "links"}));
    EXPECT_EQ((*answer)["links"].size(), 8u);
}

}  // namespace
