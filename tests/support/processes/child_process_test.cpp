#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../common/sigterm_witness.hpp"
#include "support/child_process.hpp"
#include "support/descriptor_limit.hpp"
#include "support/own_environment.hpp"
#include "support/process_stat.hpp"

namespace quib::support {
namespace {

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
    ignore_sigpipe();
    auto child = ChildProcess::spawn({"/bin/true", {}, {}, StdinMode::pipe});
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait().has_value());
    auto written = write_all_until(child->stdin_pipe().get(), "key",
                                   std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_FALSE(written.has_value());
    EXPECT_FALSE(written.error().timed_out);
    EXPECT_EQ(written.error().reason, "Broken pipe");
}

// Waits up to `limit` for `pid` to be gone (or a zombie nobody reaps yet: its state letter is Z).
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (gone(pid)) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A process of its own starts `script` through ChildProcess, writes the ids the script prints and
// the child's own id to the test, then dies by SIGKILL, as a launcher killed outright does.
std::vector<pid_t> ids_left_by_a_killed_starter(const std::string& script, bool ends_with_launcher) {
    int ids[2];
    EXPECT_EQ(::pipe(ids), 0);
    const pid_t starter = ::fork();
    if (starter == 0) {
        ::close(ids[0]);
        ChildCommand command{"/bin/sh", {"-c", script}, {}, StdinMode::null_device};
        command.own_process_group = true;
        command.ends_with_launcher = ends_with_launcher;
        auto child = ChildProcess::spawn(command);
        if (!child) ::_exit(3);
        std::string words = std::to_string(child->pid()) + "\n";
        char buffer[256];
        auto out = child->take_stdout();
        const auto got = ::read(out.get(), buffer, sizeof buffer);
        if (got > 0) words.append(buffer, static_cast<std::size_t>(got));
        (void)!::write(ids[1], words.data(), words.size());
        ::raise(SIGKILL);
    }
    ::close(ids[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(ids[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(ids[0]);
    int status = 0;
    ::waitpid(starter, &status, 0);
    std::vector<pid_t> found;
    std::istringstream lines(text);
    for (pid_t pid; lines >> pid;) found.push_back(pid);
    return found;
}

TEST(ChildProcess, AChildOfTheLauncherDiesWithItAndWhatItStartedOnPurposeDoesNot) {
    // The script leaves an app in a session of its own, as the engine does, and says its id.
    const std::string script = "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $!; exec sleep 300";
    const auto ids = ids_left_by_a_killed_starter(script, true);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE(ends_within(ids[0], std::chrono::seconds(1))) << "the engine child outlived its launcher";
    EXPECT_FALSE(ends_within(ids[1], std::chrono::milliseconds(300))) << "the app went with the engine";
    ::kill(ids[1], SIGKILL);

    const auto left = ids_left_by_a_killed_starter("echo; exec sleep 300", false);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(ends_within(left[0], std::chrono::milliseconds(300))) << "only the launcher's children go";
    ::kill(left[0], SIGKILL);
}

// The launcher's exit with three children running; the code says which check failed (0: none).
int end_at_exit_with_children() {
    auto start = [](const std::string& script, bool ends_with_launcher) {
        ChildCommand command{"/bin/sh", {"-c", script}, {}, StdinMode::null_device};
        command.own_process_group = true;
        command.ends_with_launcher = ends_with_launcher;
        return ChildProcess::spawn(command);
    };
    auto plain = start("exec sleep 300", true);
    // Deaf to SIGTERM, with a process of its own group that is deaf too.
    auto deaf = start("trap '' TERM; sleep 300 & echo $!; wait", true);
    auto other = start("exec sleep 300", false);
    if (!plain || !deaf || !other) return 10;
    char buffer[64] = {};
    auto out = deaf->take_stdout();
    if (::read(out.get(), buffer, sizeof buffer - 1) <= 0) return 11;
    const pid_t grandchild = static_cast<pid_t>(std::atoi(buffer));
    const auto before = std::chrono::steady_clock::now();
    end_children_at_exit(std::chrono::milliseconds(500));
    if (std::chrono::steady_clock::now() - before > std::chrono::seconds(2)) return 12;
    auto plain_end = plain->wait();
    if (!plain_end || plain_end->signal != SIGTERM) return 13;
    auto deaf_end = deaf->wait();
    if (!deaf_end || deaf_end->signal != SIGKILL) return 14;
    if (!ends_within(grandchild, std::chrono::seconds(1))) return 15;
    if (ends_within(other->pid(), std::chrono::milliseconds(100))) return 16;
    auto late = start("exit 0", true);
    if (late || late.error() != "the launcher is ending") return 17;
    if (!start("exit 0", false)) return 18;
    other->kill();
    return 0;
}

TEST(ChildProcessDeathTest, TheLaunchersExitEndsItsChildrenAndStartsNoMore) {
    // In a process of its own: once ended, no child of the launcher starts in that process again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(end_at_exit_with_children()), ::testing::ExitedWithCode(0), "");
}

// The launcher's exit with a child whose group holds a process that ends politely on SIGTERM; the
// code says which check failed (0: none).
int end_at_exit_reaches_the_whole_group() {
    char folder[] = "/tmp/quib-group-term-XXXXXX";
    if (!::mkdtemp(folder)) return 10;
    const std::filesystem::path told = std::filesystem::path(folder) / "told";
    auto child = test::start_sigterm_witness(told);
    if (!child) return 11;
    // Long enough for any machine: the leader ends as soon as its group has heard SIGTERM.
    end_children_at_exit(std::chrono::seconds(30));
    (void)child->wait();
    const bool witnessed = test::sigterm_witnessed(told, std::chrono::milliseconds(0));
    std::filesystem::remove_all(folder);
    return witnessed ? 0 : 12;
}

TEST(ChildProcessDeathTest, TheLaunchersExitSendsSigtermToEachChildsWholeGroup) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(end_at_exit_reaches_the_whole_group()), ::testing::ExitedWithCode(0), "");
}

// What a child sees of the launcher's environment and descriptor limit; the code says which check
// failed (0: none).
int children_get_the_users_setup() {
    ::setenv("QUIB_TEST_USERS_OWN", "mine", 1);
    set_for_launcher_only("QUIB_TEST_USERS_OWN", "the launcher's");
    set_for_launcher_only("QUIB_TEST_LAUNCHERS_OWN", "30");
    if (std::string(std::getenv("QUIB_TEST_USERS_OWN")) != "mine") return 10;
    if (std::string(std::getenv("QUIB_TEST_LAUNCHERS_OWN")) != "30") return 11;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    const rlim_t started = limit.rlim_cur;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 12;
    raise_descriptor_limit();
    if (limit.rlim_max > started && descriptor_limit() != limit.rlim_max) return 13;
    ChildCommand command{"/bin/sh", {"-c", "echo \"${QUIB_TEST_LAUNCHERS_OWN-unset} $QUIB_TEST_USERS_OWN $(ulimit -Sn)\""}, {},
                         StdinMode::null_device};
    auto child = ChildProcess::spawn(command);
    if (!child) return 14;
    auto out = child->take_stdout();
    char buffer[128] = {};
    std::string text;
    for (ssize_t got; (got = ::read(out.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    (void)child->wait();
    return text == "unset mine " + std::to_string(started) + "\n" ? 0 : 15;
}

TEST(ChildProcessDeathTest, ChildrenGetTheUsersEnvironmentAndDescriptorLimitNotTheLaunchers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(children_get_the_users_setup()), ::testing::ExitedWithCode(0), "");
}

// The run keeper hears of a run's group as the run starts and of its end as it is reaped; the code
// says which check failed (0: none).
int keeper_hears_of_runs(const std::string& record) {
    ::setenv("QUIB_TEST_KEEPER_RECORD", record.c_str(), 1);
    auto keeper = start_run_keeper(std::string(QUIB_TEST_DIR) + "/fake_keeper");
    if (!keeper) return 10;
    ChildCommand command{"/bin/sh", {"-c", "exec sleep 300"}, {}, StdinMode::null_device};
    command.own_process_group = true;
    command.ends_with_launcher = true;
    auto run = ChildProcess::spawn(command);
    if (!run) return 11;
    const auto stat = read_process_stat(run->pid());
    if (!stat) return 12;
    const std::string started = "+ " + std::to_string(run->pid()) + " " + std::to_string(stat->start) + "\n";
    run->kill();
    if (!run->wait()) return 13;
    const std::string expected = started + "- " + std::to_string(run->pid()) + "\n";
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str() == expected) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 14;
}

TEST(ChildProcessDeathTest, TheRunKeeperHearsOfEveryGroupARunLeadsAndOfItsEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string record = (std::filesystem::temp_directory_path() / ("quib-keeper-" + std::to_string(::getpid()))).string();
    EXPECT_EXIT(::_exit(keeper_hears_of_runs(record)), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove(record);
}

}  // namespace
}  // namespace quib::support
