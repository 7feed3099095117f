#pragma once
// A throwaway home, a Launcher whose engine is the given interpreter, and a way to call a command's
// body exactly as the dispatcher's table holds it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "core/args.hpp"
#include "launcher/dispatcher.hpp"
#include "core/launcher.hpp"
#include "platform/responder.hpp"
#include "../../common/fake_app.hpp"
#include "../../common/json_args.hpp"
#include "../../common/run_task.hpp"

namespace quib::apps::testing_support {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class AppJobs : public ::testing::Test {
protected:
    virtual std::filesystem::path interpreter() const = 0;

    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string pattern = (std::filesystem::temp_directory_path() / "quib-app-jobs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
        engine::EngineConfig config;
        config.python_path = interpreter();
        config.home = home.string();
        launcher = std::make_shared<core::Launcher>(config, core::Settings{}, core::FrameTable{});
    }

    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // The body the dispatcher's table holds for `command`, started as its task would be, and the
    // answer it gives through its responder (the test waits for it; the task itself never waits).
    core::CommandResult call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        core::TaskBody body = nullptr;
        for (const auto& entry : launcher::command_table()) {
            if (entry.name == command) body = entry.task;
        }
        if (!body) {
            ADD_FAILURE() << command << " is not served as a task";
            return std::unexpected(nlohmann::ordered_json("not served"));
        }
        return test::run_task(body, command, test::json_args(args), app, launcher);
    }

    void set_mode(const std::string& mode) { std::ofstream(home / "mode") << mode; }

    std::filesystem::path home;
    std::shared_ptr<core::Launcher> launcher;
    test::FakeApp app;
};

}  // namespace quib::apps::testing_support
