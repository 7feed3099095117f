#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/successor.hpp"

namespace {

using quib::platform::Successor;
using namespace std::chrono_literals;

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Successor, AProgramThatEndsAtOnceHasNotTakenOver) {
    struct Row {
        std::string script;
        std::string words;
    };
    const Row rows[] = {
        {"exit 3", "ended as soon as it started (exit status 3)"},
        {"kill -SEGV $$", "ended as soon as it started (Segmentation fault)"},
    };
    for (const auto& row : rows) {
        auto started = Successor::start("/bin/sh", {"-c", row.script});
        ASSERT_TRUE(started) << started.error();
        const pid_t pid = started->pid();
        const auto taken = std::move(*started).wait_for_takeover([] { return std::optional<pid_t>(); });
        ASSERT_FALSE(taken) << row.script;
        EXPECT_EQ(taken.error(), row.words);
        EXPECT_TRUE(gone(pid)) << "reaped";
    }
}

TEST(Successor, AProgramThatTakesTheNameHasTakenOverAndRunsOn) {
    auto started = Successor::start("/bin/sleep", {"30"});
    ASSERT_TRUE(started) << started.error();
    const pid_t pid = started->pid();
    std::atomic<int> looks = 0;
    // The name goes to the program on the third look; before that another process holds it.
    const auto taken = std::move(*started).wait_for_takeover([&]() -> std::optional<pid_t> {
        return ++looks >= 3 ? pid : ::getpid();
    }, {.wait = 10s, .step = 10ms});
    EXPECT_TRUE(taken) << taken.error();
    EXPECT_EQ(looks, 3);
    EXPECT_FALSE(gone(pid)) << "it runs on by itself";
    ::kill(pid, SIGKILL);
}

TEST(Successor, AProgramThatNeverTakesTheNameIsStopped) {
    auto started = Successor::start("/bin/sleep", {"30"});
    ASSERT_TRUE(started) << started.error();
    const pid_t pid = started->pid();
    const auto taken = std::move(*started).wait_for_takeover([] { return std::optional<pid_t>(); },
                                                             {.wait = 2s, .step = 50ms});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "did not start within 2 seconds and was stopped");
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(Successor::Limits{}.wait, 30s) << "the launcher's own wait";
}

TEST(Successor, AProgramThatCannotBeStartedSaysWhy) {
    const auto started = Successor::start("/nonexistent/kemroapp-quib-launcher", {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
