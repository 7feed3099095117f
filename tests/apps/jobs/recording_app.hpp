#pragma once
// An application with no windows and no display for the app jobs' tests: it records every event sent
// to the pages (from any thread, as the progress readers send them) and hands blocking jobs to the
// shared runtime, or to one that drops every job, as a runtime shutting down would.

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/app.hpp"

namespace quib::apps::testing_support {

using Event = std::pair<std::string, platform::Json>;

// Drops every blocking job unrun, so its future's promise is broken.
class DroppingRuntime : public platform::Runtime {
public:
    void spawn(platform::Work task) override { task(); }
    void post_blocking(platform::Work) override {}
    void after(std::chrono::milliseconds, platform::Work) override {}
};

class RecordingApp : public platform::App {
public:
    bool drop_jobs = false;

    void emit(const std::string& event, const platform::Json& payload) override {
        std::scoped_lock lock(mutex_);
        events_.emplace_back(event, payload);
        changed_.notify_all();
    }
    std::vector<Event> events() const {
        std::scoped_lock lock(mutex_);
        return events_;
    }
    // Waits until `count` events are in (a hung run fails the test by its own timeout, not here).
    void wait_for_events(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return events_.size() >= count; });
    }

    std::expected<platform::Window*, std::string> create_window(const platform::WindowSpec&) override {
        return std::unexpected(std::string("no windows here"));
    }
    platform::Window* window(std::string_view) override { return nullptr; }
    std::vector<std::string> window_labels() const override { return {}; }
    void on_main(platform::Work work) override { work(); }
    void request_exit(int) override {}
    std::expected<void, std::string> restart_into(const std::filesystem::path&) override { return {}; }
    std::expected<std::filesystem::path, std::string> resource_dir() const override { return std::filesystem::path("."); }
    const platform::AppContext& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return arguments_; }
    platform::Runtime& runtime() override {
        if (drop_jobs) return dropping_;
        return platform::shared_runtime();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    platform::AppContext context_;
    std::vector<std::string> arguments_;
    DroppingRuntime dropping_;
};

}  // namespace quib::apps::testing_support
