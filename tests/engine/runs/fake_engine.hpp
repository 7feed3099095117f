#pragma once
// A throwaway launcher home and the fake engine interpreter for the runner's tests, and the checks
// that every process a run started is gone afterwards.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/engine_config.hpp"

namespace quib::engine::testing_support {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::filesystem::path fake_interpreter() {
    return std::filesystem::path(QUIB_TEST_DIR) / "fakes/python3.11";
}

class FakeEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // Orphans of the fake engine become our children, so the test can reap them by their own id.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string pattern = (std::filesystem::temp_directory_path() / "quib-engine-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
        config.python_path = fake_interpreter();
        config.home = home.string();
    }

    void TearDown() override {
        // What the engine left running is the test's to end; the engine itself must already be gone,
        // reaped by the run.
        for (const char* left : {"grandchild", "app"}) {
            if (const auto pid = pid_in(left)) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
                EXPECT_TRUE(gone(*pid)) << left;
            }
        }
        if (const auto engine = pid_in("pid")) {
            EXPECT_TRUE(gone(*engine)) << "the engine process is still there";
        }
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    std::optional<pid_t> pid_in(const std::string& name) const {
        const auto text = read_text(home / name);
        if (text.empty()) return std::nullopt;
        return static_cast<pid_t>(std::stol(text));
    }

    static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    // Alive and not a zombie (orphans of the engine become ours, and stay zombies until we reap them).
    static bool running(pid_t pid) {
        const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        const auto after_name = stat.rfind(") ");
        return after_name != std::string::npos && stat.size() > after_name + 2 && stat[after_name + 2] != 'Z' &&
               stat[after_name + 2] != 'X';
    }

    // A process that was sent SIGKILL is gone once the kernel has ended it; this waits for that, for
    // long enough that only a process that was never killed is still running at the end.
    static bool ends(pid_t pid) {
        for (int i = 0; i < 500; ++i) {
            ::waitpid(pid, nullptr, WNOHANG);
            if (!running(pid)) return true;
            ::usleep(20'000);
        }
        return false;
    }

    std::filesystem::path settings_file() const { return home / ".kemroapps" / "settings.json"; }

    std::filesystem::path home;
    EngineConfig config;
};

}  // namespace quib::engine::testing_support
