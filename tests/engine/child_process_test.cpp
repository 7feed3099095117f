/*
 * Starts real system programs through ChildProcess and checks how each one ends: killed and reaped
 * when its owner goes out of scope, leaving an exit code, or dying from a signal. The last test
 * writes to a child that has already been waited for.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include "support/child_process.hpp"

namespace quib::support {
namespace {

// A zombie still answers signal 0, so ESRCH shows that the child was reaped and not merely killed.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ChildProcess, GoingAwayKillsAndReapsAChildThatStillRuns) {
    pid_t pid = -1;
    {
        auto child = ChildProcess::spawn({"/bin/sleep", {"300"}, {}, StdinMode::null_device});
        ASSERT_TRUE(child.has_value()) << child.error();
        pid = child->pid();
        auto state = child->try_wait();
        ASSERT_TRUE(state.has_value());
        EXPECT_FALSE(state->has_value());
    }
    EXPECT_TRUE(gone(pid));
}

TEST(ChildProcess, ExitCodesAndSignals) {
    auto exits = ChildProcess::spawn({"/bin/sh", {"-c", "exit 7"}, {}, StdinMode::null_device});
    ASSERT_TRUE(exits.has_value());
    auto status = exits->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 7);
    EXPECT_FALSE(status->success());

    auto killed = ChildProcess::spawn({"/bin/sleep", {"300"}, {}, StdinMode::null_device});
    ASSERT_TRUE(killed.has_value());
    killed->kill();
    status = killed->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->signal, SIGKILL);
    killed->kill();   // after the reap: nothing happens, nothing fails
}

TEST(ChildProcess, WritingToAChildThatIsGoneFailsInsteadOfKillingUs) {
    // Without this, writing to a pipe that nobody reads raises SIGPIPE, which by default ends the
    // test process.
    ignore_sigpipe();
    auto child = ChildProcess::spawn({"/bin/true", {}, {}, StdinMode::pipe});
    ASSERT_TRUE(child.has_value());
    // Once the child has ended its end of the pipe is closed, so the write fails at once instead
    // of filling the pipe.
    ASSERT_TRUE(child->wait().has_value());
    auto written = write_all_until(child->stdin_pipe().get(), "key",
                                   std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_FALSE(written.has_value());
    EXPECT_FALSE(written.error().timed_out);
    EXPECT_EQ(written.error().reason, "Broken pipe");
}

}  // namespace
}  // namespace quib::support
