#pragma once
// The application of the tests: no display and no GTK. It runs main-thread work at once on the thread
// that hands it over, and records what the launcher's code asks of it: the events sent to the pages
// and the hand-overs to the main thread (from any thread, under one lock, so a test can wait for
// them), the exit asked for, and the windows built with every request made of them. Where tests need
// something else, they set it on the application before the code under test runs: the resource
// folder, the program's arguments, whether windows can be built, and a runtime that drops every job.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app.hpp"

namespace quib::test {

using Event = std::pair<std::string, platform::Json>;

// Drops every blocking job unrun, as a runtime shutting down would, so its continuation hears that
// the job was lost.
class DroppingRuntime : public platform::Runtime {
public:
    void spawn(platform::Work task) override { task(); }
    void post_blocking(platform::Work) override {}
    void after(std::chrono::milliseconds, platform::Work) override {}
};

// A window that writes down every request it gets in `log` (its application's, shared by all its
// windows, so the order across windows shows), keeps the icons it is given and hands its close button
// to the handlers of its events. Main thread only.
class FakeWindow : public platform::Window {
public:
    FakeWindow(std::string label, std::vector<std::string>& log) : label_(std::move(label)), log_(log) {}

    std::vector<platform::RgbaImage> icons;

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
    void set_icon(const platform::RgbaImage& image) override {
        log_.push_back("icon");
        icons.push_back(image);
    }
    void navigate(const std::string&) override { log_.push_back("navigate"); }
    std::string current_url() const override { return {}; }
    std::pair<double, double> inner_size() const override { return {}; }
    std::pair<double, double> position() const override { return {}; }
    void close() override { log_.push_back("close"); }
    void on_event(std::function<void(platform::Window&, platform::WindowEvent&)> handler) override {
        handlers_.push_back(std::move(handler));
    }
    // The window's close button pressed: every handler sees the request. Whether one refused it.
    bool press_close_button() {
        platform::WindowEvent event{platform::WindowEventKind::CloseRequested};
        for (auto& handler : handlers_) handler(*this, event);
        return event.prevent_close;
    }
    void* native_window() const override { return nullptr; }
    void* native_web_view() const override { return nullptr; }

private:
    std::string label_;
    std::vector<std::string>& log_;
    std::vector<std::function<void(platform::Window&, platform::WindowEvent&)>> handlers_;
};

class FakeApp : public platform::App {
public:
    FakeApp() = default;
    // `resources` is what resource_dir() answers.
    explicit FakeApp(std::filesystem::path resources) : resources_(std::move(resources)) {}

    // Set by the test before the code under test runs.
    std::vector<std::string> arguments;
    // Why create_window fails; none: it builds a FakeWindow for the layout.
    std::optional<std::string> window_refusal = "no windows here";
    // runtime() is one that drops every blocking job.
    bool drop_jobs = false;

    // The layouts of the windows built, and every request made of any window, in order. Main thread.
    std::vector<platform::WindowSpec> built;
    std::vector<std::string> window_requests;

    // A window that is open from the start, as if built earlier.
    FakeWindow& add_window(const std::string& label) { return keep(label); }
    FakeWindow* fake_window(std::string_view label) const {
        for (const auto& window : windows_) {
            if (window->label() == label) return window.get();
        }
        return nullptr;
    }

    // What any thread recorded, as it is now.
    std::vector<Event> events() const {
        std::scoped_lock lock(mutex_);
        return events_;
    }
    std::size_t main_hand_overs() const {
        std::scoped_lock lock(mutex_);
        return main_hand_overs_;
    }
    std::optional<int> exit_code() const {
        std::scoped_lock lock(mutex_);
        return exit_code_;
    }
    // Wait until `count` events are in, or `count` hand-overs to the main thread have ended; for at
    // most a minute, so a fault fails the test instead of hanging it. Whether they came.
    [[nodiscard]] bool wait_for_events(std::size_t count) {
        return wait([&] { return events_.size() >= count; });
    }
    [[nodiscard]] bool wait_for_hand_overs(std::size_t count) {
        return wait([&] { return main_hand_overs_ >= count; });
    }

    void emit(const std::string& event, const platform::Json& payload) override {
        note([&] { events_.emplace_back(event, payload); });
    }
    std::expected<platform::Window*, std::string> create_window(const platform::WindowSpec& layout) override {
        if (window_refusal) return std::unexpected(*window_refusal);
        built.push_back(layout);
        return &keep(layout.label);
    }
    platform::Window* window(std::string_view label) override { return fake_window(label); }
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> labels;
        for (const auto& window : windows_) labels.push_back(window->label());
        return labels;
    }
    // Counted once the work has ended, so a test that waits for a count knows the work is done.
    void on_main(platform::Work work) override {
        work();
        note([&] { ++main_hand_overs_; });
    }
    void request_exit(int code) override {
        note([&] { exit_code_ = code; });
    }
    std::expected<void, std::string> restart_into(const std::filesystem::path&) override { return {}; }
    std::expected<std::filesystem::path, std::string> resource_dir() const override { return resources_; }
    const platform::AppContext& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return arguments; }
    platform::Runtime& runtime() override {
        if (drop_jobs) return dropping_;
        return platform::shared_runtime();
    }

private:
    // A new window under `label`, in place of one that had it.
    FakeWindow& keep(const std::string& label) {
        std::erase_if(windows_, [&](const auto& window) { return window->label() == label; });
        windows_.push_back(std::make_unique<FakeWindow>(label, window_requests));
        return *windows_.back();
    }

    template <class Change>
    void note(Change&& change) {
        std::scoped_lock lock(mutex_);
        change();
        changed_.notify_all();
    }

    template <class Done>
    bool wait(Done&& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), done);
    }

    std::filesystem::path resources_{"."};
    platform::AppContext context_;
    DroppingRuntime dropping_;
    std::vector<std::unique_ptr<FakeWindow>> windows_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::size_t main_hand_overs_ = 0;
    std::optional<int> exit_code_;
};

}  // namespace quib::test
