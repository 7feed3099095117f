#pragma once
// A throwaway home, a Launcher whose engine is the given interpreter, and a way to call a command's
// body exactly as the dispatcher's table holds it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "lib/args.hpp"
#include "lib/dispatcher.hpp"
#include "lib/launcher.hpp"
#include "platform/responder.hpp"
#include "recording_app.hpp"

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
        launcher = std::make_shared<lib::Launcher>(config, lib::Settings{}, lib::FrameTable{});
    }

    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // The body the dispatcher's table holds for `command`, called as its task would call it.
    lib::CommandResult call(const std::string& command, lib::Args args = nlohmann::json::object()) {
        lib::CommandBody body = nullptr;
        for (const auto& entry : lib::command_table()) {
            if (entry.name == command) {
                EXPECT_EQ(entry.runs, lib::Runs::Task) << command;
                body = entry.body;
            }
        }
        if (!body) {
            ADD_FAILURE() << command << " is not served";
            return std::unexpected(nlohmann::ordered_json("not served"));
        }
        platform::Invocation invocation{command, std::move(args), "main", &app,
                                        platform::make_responder([](bool, platform::Json) {})};
        return body(invocation, *launcher);
    }

    void set_mode(const std::string& mode) { std::ofstream(home / "mode") << mode; }

    std::filesystem::path home;
    std::shared_ptr<lib::Launcher> launcher;
    RecordingApp app;
};

}  // namespace quib::apps::testing_support
