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

// Writes down every request it gets.
class RecordingWindow final : public quib::platform::Window {
public:
    explicit RecordingWindow(std::vector<std::string>& log) : log_(log) {}
    const std::string& label() const override { return label_; }
    void set_inner_size(double width, double height) override {
        log_.push_back("size " + std::to_string(int(width)) + "x" + std::to_string(int(height)));
    }
    void set_min_size(double, double) override { log_.push_back("min size"); }
    void center() override { log_.push_back("center"); }
    void show() override { log_.push_back("show"); }
    void hide() override { log_.push_back("hide"); }
    bool is_visible() const override { return true; }
    void unminimize() override { log_.push_back("unminimize"); }
    void focus() override { log_.push_back("focus"); }
    void set_icon(const quib::platform::RgbaImage&) override { log_.push_back("icon"); }
    void navigate(const std::string&) override { log_.push_back("navigate"); }
    std::string current_url() const override { return {}; }
    std::pair<double, double> inner_size() const override { return {}; }
    std::pair<double, double> position() const override { return {}; }
    void close() override { log_.push_back("close"); }
    void on_event(std::function<void(Window&, quib::platform::WindowEvent&)>) override {}
    void* native_window() const override { return nullptr; }
    void* native_web_view() const override { return nullptr; }

private:
    std::string label_ = "about";
    std::vector<std::string>& log_;
};

// Builds windows that record, or refuses to build them with `refusal`.
class WindowApp : public quib::test::FakeApp {
public:
    std::vector<quib::platform::WindowSpec> built;
    std::vector<std::string> requests;
    std::optional<std::string> refusal;

    std::expected<quib::platform::Window*, std::string> create_window(const quib::platform::WindowSpec& layout) override {
        if (refusal) return std::unexpected(*refusal);
        built.push_back(layout);
        window_ = std::make_unique<RecordingWindow>(requests);
        return window_.get();
    }
    quib::platform::Window* window(std::string_view label) override {
        return label == "about" ? window_.get() : nullptr;
    }
    void close_for_good() { window_.reset(); }

private:
    std::unique_ptr<RecordingWindow> window_;
};

quib::platform::Invocation call_on(WindowApp& app, const char* command) {
    return {command, quib::platform::CallArgs("{}"), "main", &app, quib::platform::Responder(nullptr)};
}

TEST(AboutWindow, IsBuiltOnceFixedAndCentredThenOnlyRaised) {
    WindowApp app;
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
    EXPECT_EQ(app.requests, (std::vector<std::string>{"size 420x715", "center"}));

    app.requests.clear();
    ASSERT_TRUE(quib::about::open_about_window(app));
    EXPECT_EQ(app.built.size(), 1u) << "a second window was built";
    EXPECT_EQ(app.requests, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST(AboutCommands, OpenSaysWhyTheWindowWouldNotOpen) {
    WindowApp app;
    app.refusal = "the display is gone";
    quib::core::Launcher launcher(quib::engine::EngineConfig{}, quib::core::Settings{}, quib::core::FrameTable{});
    auto call = call_on(app, "about_open");
    EXPECT_EQ(quib::about::command_about_open(call, launcher),
              std::unexpected(Json("The About window would not open: the display is gone.")));
    app.refusal.reset();
    EXPECT_EQ(quib::about::command_about_open(call, launcher), Json(nullptr));
    EXPECT_EQ(app.built.size(), 1u);
}

TEST(AboutCommands, CloseAsksTheOpenWindowAndAnswersNullAlways) {
    WindowApp app;
    quib::core::Launcher launcher(quib::engine::EngineConfig{}, quib::core::Settings{}, quib::core::FrameTable{});
    auto call = call_on(app, "about_close");
    EXPECT_EQ(quib::about::command_about_close(call, launcher), Json(nullptr));
    EXPECT_TRUE(app.requests.empty());

    ASSERT_TRUE(quib::about::open_about_window(app));
    app.requests.clear();
    EXPECT_EQ(quib::about::command_about_close(call, launcher), Json(nullptr));
    EXPECT_EQ(app.requests, (std::vector<std::string>{"close"}));
}

TEST(AboutCommands, InfoAnswersTheFactsInTheirOrder) {
    WindowApp app;
    quib::core::Launcher launcher(quib::engine::EngineConfig{}, quib::core::Settings{}, quib::core::FrameTable{});
    auto call = call_on(app, "about_info");
    auto answer = quib::about::command_about_info(call, launcher);
    ASSERT_TRUE(answer);
    std::vector<std::string> keys;
    for (auto it = answer->begin(); it != answer->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "released", "license", "links"}));
    EXPECT_EQ((*answer)["links"].size(), 8u);
}

}  // namespace
