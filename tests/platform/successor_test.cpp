/*
 * Starts real child processes and checks how the wait for a takeover ends: the given look names
 * the child as holder of the name, the child ends by itself, or the time limit passes. A takeover
 * leaves the child running; otherwise the child must be reaped and its process group ended. The
 * tests follow processes by id alone, through gone and ends_within.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>
#include <cerrno>

#include "platform/successor.hpp"

namespace {

using quib::platform::Successor;
using namespace std::chrono_literals;

// Signal 0 delivers nothing and just tests the id. An ended child that has not been reaped still
// has its id, so for a child of this process true also means reaped.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Successor, AProgramThatEndsAtOnceHasNotTakenOver) {
    struct Row {
        std::string script;
        std::string words;
    };
    // An exit is reported by its number, a death by signal in the signal's words; the second
    // script kills its own shell to get there.
    const Row rows[] = {
        {"exit 3", "ended as soon as it started (exit status 3)"},
        {"kill -SEGV $$", "ended as soon as it started (Segmentation fault)"},
    };
    for (const auto& row : rows) {
        auto started = Successor::start("/bin/sh", {"-c", row.script});
        ASSERT_TRUE(started) << started.error();
        // Kept aside because the wait is called on a moved object.
        const pid_t pid = started->pid();
        // The look names no holder, so the child's own end has to settle the wait.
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
        // Looks one and two name this test, a holder that is not the child, and must not count as
        // a takeover.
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

// The ids a script wrote, one a line, once it has written `count` of them.
std::vector<pid_t> ids_in(const std::filesystem::path& file, std::size_t count) {
    // Up to 500 reads, 10 ms apart, so about five seconds; after that the empty list fails the
    // caller's size check.
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(file);
        std::vector<pid_t> ids;
        for (pid_t pid; in >> pid;) ids.push_back(pid);
        if (ids.size() >= count) return ids;
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// Polls because the helpers are not this process's children: their ids vanish only when whoever
// inherits them reaps them.
bool ends_within(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(Successor, NothingOfAVersionThatDidNotTakeOverIsLeft) {
    // It starts helpers in its group, and one that left it for a session of its own (its id written
    // once it has left); then it hangs, or ends at once.
    const auto file = std::filesystem::temp_directory_path() / ("quib-successor-" + std::to_string(::getpid()));
    // The main shell writes the first two ids before it starts the third helper, so the order in
    // the file is fixed. The third writes its own $$ and then becomes the sleep through exec,
    // which keeps the id.
    const std::string helpers = "sleep 600 & echo $! >> '" + file.string() + "'; sleep 601 & echo $! >> '" +
                                file.string() + "'; setsid sh -c 'echo $$ >> \"$0\"; exec sleep 602' '" + file.string() +
                                "' </dev/null >/dev/null 2>&1 & ";
    // With "sleep 603" the one-second limit ends the wait; with "exit 3" the shell is gone by
    // itself while its helpers still run.
    for (const std::string ending : {"sleep 603", "exit 3"}) {
        std::filesystem::remove(file);
        auto started = Successor::start("/bin/sh", {"-c", helpers + ending});
        ASSERT_TRUE(started) << started.error();
        // Waiting for all three ids first makes sure the third helper is already in its own
        // session.
        const auto ids = ids_in(file, 3);
        ASSERT_EQ(ids.size(), 3u) << ending;
        const auto taken = std::move(*started).wait_for_takeover([] { return std::optional<pid_t>(); },
                                                                 {.wait = 1s, .step = 20ms});
        ASSERT_FALSE(taken) << ending;
        EXPECT_TRUE(ends_within(ids[0], 2s)) << ending;
        EXPECT_TRUE(ends_within(ids[1], 2s)) << ending;
        EXPECT_FALSE(gone(ids[2])) << ending << ": what left its group on purpose is not the version's";
        ::kill(ids[2], SIGKILL);
    }
    std::filesystem::remove(file);
}

TEST(Successor, AProgramThatCannotBeStartedSaysWhy) {
    // The failure comes back from start itself, so there is nothing to wait for.
    const auto started = Successor::start("/nonexistent/kemroapp-quib-launcher", {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
