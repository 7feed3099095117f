/*
 * Tests the keeper, which reads reports of engine runs from a pipe and, once the pipe closes, ends
 * the groups still reported as running. The first test starts real process groups, runs keep_runs
 * in a thread and plays the launcher by writing lines and then closing the write end. The other
 * two cover what this rests on: the form of a line, and the stat reading that supplies a process's
 * start time.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../common/temp_folder.hpp"
#include "entry/run_keeper.hpp"
#include "support/process_stat.hpp"
#include "support/run_keeper_protocol.hpp"

extern char** environ;

namespace quib::entry {
namespace {

using namespace std::chrono_literals;

bool running(pid_t pid) {
    const auto stat = support::read_process_stat(pid);
    // A killed leader remains a zombie until end() reaps it, so Z must count as ended or
    // ends_within would time out on it.
    return stat && stat->state != 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

pid_t read_pid(const std::filesystem::path& file) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        // The shell creates the file before echo fills it, so an empty read means trying again.
        // After 500 tries, about 5 seconds, the caller gets -1.
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// A run as the launcher starts one: a process leading a group of its own, with a helper in its group
// and an app that left it for a session of its own. Their ids are written into `folder`.
struct EngineRun {
    pid_t leader = -1;
    pid_t helper = -1;
    pid_t app = -1;
};

EngineRun start_run(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // A shell without job control leaves background jobs in its own group, which is how the helper
    // shares the leader's; setsid takes the app out of it. The final exec keeps the shell's pid,
    // so run.leader goes on naming the right process.
    const std::string script = "sleep 300 & echo $! > '" + (folder / "helper").string() +
                               "'; setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! > '" +
                               (folder / "app").string() + "'; exec sleep 300";
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Group 0 asks for a new group numbered after the child's own pid, and it has no effect unless
    // this flag is set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    EngineRun run;
    EXPECT_EQ(::posix_spawn(&run.leader, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attributes);
    run.helper = read_pid(folder / "helper");
    run.app = read_pid(folder / "app");
    return run;
}

void end(const EngineRun& run) {
    for (pid_t pid : {run.helper, run.app, run.leader}) {
        // The guard matters because -1 stands for an unknown pid, and kill(-1) signals every
        // process the caller may signal.
        if (pid > 0) ::kill(pid, SIGKILL);
    }
    ::waitpid(run.leader, nullptr, 0);
}

TEST(RunKeeper, OnceTheLauncherHasGoneItEndsWhatIsLeftOfItsRunsAndNothingElse) {
    quib::test::TempFolder folder;
    const EngineRun in_flight = start_run(folder.path() / "in-flight");
    const EngineRun ended = start_run(folder.path() / "ended");
    const EngineRun misnamed = start_run(folder.path() / "misnamed");
    ASSERT_GT(in_flight.helper, 0);
    ASSERT_GT(ended.helper, 0);
    ASSERT_GT(misnamed.helper, 0);

    int pipe_ends[2];
    // The keeper learns of the launcher's end from end of file, which comes only when no copy of
    // the write end is open. O_CLOEXEC keeps copies out of programs executed later.
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    std::thread keeper([read_end = pipe_ends[0]] {
        EXPECT_EQ(keep_runs(read_end, 500ms), 0);
        ::close(read_end);
    });
    auto tell = [&](const support::KeptGroup& group) {
        const auto line = support::keeper_line(group);
        ASSERT_EQ(::write(pipe_ends[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    // Pids are reused, so a report carries the start time as well to tell a process from a later
    // one with the same number.
    auto start_of = [](pid_t pid) { return support::read_process_stat(pid).value().start; };
    tell({false, in_flight.leader, start_of(in_flight.leader)});
    tell({false, ended.leader, start_of(ended.leader)});
    // The leader is in truth still running here, so its helper's survival shows that the keeper
    // goes by the report.
    tell({true, ended.leader, 0});   // that run ended, and the launcher reaped it
    // A report whose start time is not the process's names another process: nothing of it is kept.
    tell({false, misnamed.leader, start_of(misnamed.leader) + 1});
    ::write(pipe_ends[1], "not a line\n", 11);

    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(running(in_flight.helper)) << "nothing ends while the launcher lives";
    ::close(pipe_ends[1]);   // the launcher has gone
    // Joining first means keep_runs has returned before survivors are checked; one found earlier
    // might merely not have been reached yet.
    keeper.join();

    EXPECT_TRUE(ends_within(in_flight.helper, 2s)) << "the helper of a run in flight";
    EXPECT_TRUE(ends_within(in_flight.leader, 2s)) << "the run itself";
    EXPECT_TRUE(running(in_flight.app)) << "an app the engine started on purpose runs on";
    EXPECT_TRUE(running(ended.helper)) << "what a run that ended left behind is not the keeper's";
    EXPECT_TRUE(running(misnamed.helper)) << "a group it could not prove was a run's";
    for (const auto& run : {in_flight, ended, misnamed}) end(run);
}

TEST(RunKeeper, LinesAreReadOnlyInTheirOwnForm) {
    struct Row {
        std::string line;
        std::optional<support::KeptGroup> read;
    };
    // A start needs a pid and a start time, an end the pid alone, and a missing or extra number
    // makes the line unreadable.
    const Row rows[] = {
        {"+ 1234 5678", support::KeptGroup{false, 1234, 5678}},
        {"- 1234", support::KeptGroup{true, 1234, 0}},
        {"+ 1234", std::nullopt},
        {"- 1234 5678", std::nullopt},
        {"+ 1 5", std::nullopt},        // never init
        {"+ -5 5", std::nullopt},
        {"+ 12x 5", std::nullopt},
        {"* 12 5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto read = support::read_keeper_line(row.line);
        ASSERT_EQ(read.has_value(), row.read.has_value()) << row.line;
        if (!read) continue;
        EXPECT_EQ(read->over, row.read->over) << row.line;
        EXPECT_EQ(read->leader, row.read->leader) << row.line;
        EXPECT_EQ(read->start, row.read->start) << row.line;
        EXPECT_EQ(support::keeper_line(*read), row.line + "\n");
    }
}

TEST(RunKeeper, AStatLineIsReadFromItsLastBracket) {
    // The process name holds spaces and brackets of its own. Reading on from the first closing
    // bracket would give "c)" as the state. After the last one come S, the parent, group 4240 and
    // session 4239, with the start time as the twentieth word.
    const std::string line =
        "4242 (a (b) c) S 1 4240 4239 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 50 18446744073709551615";
    const auto stat = support::parse_process_stat(line);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->group, 4240);
    EXPECT_EQ(stat->session, 4239);
    EXPECT_EQ(stat->start, 987654u);
    EXPECT_FALSE(support::parse_process_stat("4242 (x) S 1 2"));
    EXPECT_TRUE(support::read_process_stat(::getpid()));
}

}  // namespace
}  // namespace quib::entry
