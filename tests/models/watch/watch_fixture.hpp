#pragma once
// A throwaway home, a Launcher registered with an application that records its events, the
// dispatcher's bodies of the model commands, and ways to see the watch's children by process id.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "launcher/dispatcher.hpp"
#include "models/model_watch.hpp"
#include "platform/json_text.hpp"
#include "platform/responder.hpp"
#include "../../common/fake_app.hpp"
#include "../../common/json_args.hpp"
#include "../../common/run_task.hpp"

namespace quib::models::testing_support {

using test::Event;
using test::FakeApp;
using namespace std::chrono_literals;

inline std::atomic<int> tray_refreshes{0};

// The watch's waits in these tests: a restart and a reader's grace take a fraction of the launcher's
// time, so the tests see the same order of things sooner.
inline constexpr core::WatchDelays kQuickDelays{.restart = 100ms, .reader_grace = 200ms};
// Long enough, after a stop, for every thread of the watch to have finished its child's readers and
// its wait to start again, and so to have started a child it should not have: what a test waits
// before it looks that none did.
inline constexpr auto kSettle = kQuickDelays.restart + kQuickDelays.reader_grace + 500ms;

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls `condition` every 20 ms for up to `limit`; whether it came true.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The state letter of a process ('Z' for a zombie), or 0 when there is no such process.
inline char process_state(pid_t pid) {
    const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    return stat[close + 2];
}

inline pid_t parent_of(pid_t pid) {
    const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// This process's children whose command line holds `needle`, zombies included.
inline std::vector<pid_t> children_with(const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (parent_of(pid) != ::getpid()) continue;
        auto cmdline = read_text(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(needle) != std::string::npos || process_state(pid) == 'Z') found.push_back(pid);
    }
    return found;
}

class WatchTest : public ::testing::Test {
protected:
    virtual std::filesystem::path interpreter() const = 0;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quib-models-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
        std::filesystem::create_directories(home / ".kemroapps");
        engine::EngineConfig config;
        config.python_path = interpreter();
        config.home = home.string();
        launcher = std::make_shared<core::Launcher>(config, core::Settings{}, core::FrameTable{});
        launcher->model_watch.delays = kQuickDelays;
        app.manage(launcher);
        tray_refreshes = 0;
        core::install_hooks({.refresh_tray = [](platform::App&) { ++tray_refreshes; }});
    }

    void TearDown() override {
        stop_model_watch(launcher->model_watch);
        core::install_hooks({});
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    core::CommandResult call(const std::string& command, const nlohmann::json& json = nlohmann::json::object()) {
        core::Args args = test::json_args(json);
        for (const auto& entry : launcher::command_table()) {
            if (entry.name != command) continue;
            if (entry.task) return test::run_task(entry.task, command, std::move(args), app, launcher);
            if (entry.at_once) {
                core::CommandResult result = std::unexpected(platform::Json("no answer"));
                platform::Invocation invocation{command, std::move(args), "main", &app,
                                                platform::make_responder([&](bool ok, platform::Json value) {
                                                    if (ok) result = std::move(value);
                                                    else result = std::unexpected(std::move(value));
                                                })};
                result = entry.at_once(invocation, *launcher);
                // Read as the page reads it: an answer written ahead as text is parsed here.
                if (result) result = platform::readable_json(*result);
                return result;
            }
        }
        ADD_FAILURE() << command << " is not served";
        return std::unexpected(platform::Json("not served"));
    }

    std::vector<Event> events_named(const std::string& name) const {
        std::vector<Event> found;
        for (auto& event : app.events()) {
            if (event.first == name) found.push_back(event);
        }
        return found;
    }

    std::filesystem::path home;
    std::shared_ptr<core::Launcher> launcher;
    // Like the launcher's own application, it outlives every thread that was handed it: a reader
    // of a stopped watch may still be finishing its last line when the test ends.
    FakeApp& app = *new FakeApp;
};

}  // namespace quib::models::testing_support
