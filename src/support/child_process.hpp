#pragma once
// Child processes started from an explicit argument list, never through a shell. Every descriptor we
// open carries O_CLOEXEC and the child gets only its three standard streams, so one run's pipes never
// leak into another run's child (which would keep the first run's readers waiting). The child is
// waited for and killed through a pidfd, so a recycled process id can never be hit by mistake.
// A ChildProcess that goes away while its child still runs kills and reaps it (with its process group,
// when it has one of its own): nothing is left behind.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/unique_fd.hpp"

namespace quib::support {

// Writing to a pipe whose reader has gone must fail with EPIPE instead of killing the launcher.
// Process-wide and idempotent; call it at start and before any child is fed input.
void ignore_sigpipe();

enum class StdinMode { null_device, pipe };

struct ChildCommand {
    std::filesystem::path program;   // executed as a file path, never looked up on PATH
    std::vector<std::string> args;   // argv[1..]; argv[0] is the program path
    // Set on top of the inherited environment, replacing inherited values of the same name.
    std::vector<std::pair<std::string, std::string>> env_overrides;
    StdinMode stdin_mode = StdinMode::null_device;
    // Start the child as the leader of a process group of its own, so that killing it kills whatever
    // it started too, except what it moved out of the group on purpose (a new session, say).
    bool own_process_group = false;
    // The child is the launcher's to end: it is killed when the launcher dies, however it dies (a
    // parent-death signal, not inherited by what the child starts), and ended with its process group
    // by end_children_at_exit. Once that has run, such a child is no longer started.
    bool ends_with_launcher = false;
    // Standard output and the error stream are always pipes to us. The working folder is inherited.
};

struct ExitStatus {
    bool exited = false;   // ended by exit(); otherwise killed by `signal`
    int code = 0;
    int signal = 0;
    bool success() const { return exited && code == 0; }
};

// Children are started by one thread of their own that lives as long as the process: a parent-death
// signal belongs to the thread that started the child, and a thread of the blocking pool may end
// while its child runs on.
class ChildProcess {
public:
    // The error is the system's description of why the program could not be started.
    static std::expected<ChildProcess, std::string> spawn(const ChildCommand& command);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    bool reaped() const { return status_.has_value(); }
    const std::optional<ExitStatus>& status() const { return status_; }

    // Our ends of the child's streams; empty once taken or closed. Our end of a piped standard input
    // is non-blocking: write to it with write_all_until.
    UniqueFd& stdin_pipe() { return stdin_; }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Has the child ended? Never blocks. Reaps it when it has.
    std::expected<std::optional<ExitStatus>, std::string> try_wait();
    // Sleeps for `pause`, waking early when the child ends (seen through its pidfd) or when `also`,
    // if given, becomes readable. Reaps nothing.
    void pause_unless_ended(std::chrono::milliseconds pause, int also = -1) const;
    // A descriptor of its own that becomes readable when the child ends (a copy of its pidfd), for a
    // thread that waits for the end without holding the child; empty when there is none.
    UniqueFd end_watch() const;
    // Blocks until the child has ended and reaps it.
    std::expected<ExitStatus, std::string> wait();
    // SIGKILL to the child, and to its whole process group when it was started in one of its own.
    // Failures, such as a child that has just ended, are ignored. Does nothing once the child has been
    // reaped: what it left behind after ending normally is not ours to end.
    void kill();

private:
    ChildProcess() = default;
    void finish();   // kill and reap, for the destructor and move-assignment
    std::expected<std::optional<ExitStatus>, std::string> reap(bool block);

    pid_t pid_ = -1;
    bool group_leader_ = false;
    bool registered_ = false;   // among the children the launcher's exit ends
    UniqueFd pidfd_;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
    std::optional<ExitStatus> status_;
};

// Ends every child started with `ends_with_launcher` that has not been reaped yet, as the launcher
// ends: SIGTERM to its process group, SIGKILL to the group after `grace` for those still there (and
// for whatever a child that ended left in its group). From then on no such child is started (spawn
// answers "the launcher is ending"). Returns after at most `grace` and a moment; reaps nothing, so the
// runs that own the children see them end as usual.
void end_children_at_exit(std::chrono::milliseconds grace);

// A program started in a session of its own (so it leads its session and its process group), with
// the launcher's own standard streams and none of its other descriptors, default signal handling, the
// user's environment and descriptor limit (descriptor_limit.hpp, own_environment.hpp), and nothing
// that ends it with the launcher: the next version of the launcher. The caller reaps it.
struct StartedInSession {
    pid_t pid = -1;
    UniqueFd pidfd;
};
std::expected<StartedInSession, std::string> start_in_own_session(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& args);

// Starts the run keeper (run_keeper_protocol.hpp): `program`, the launcher's own, run as the keeper,
// to which every child started with `ends_with_launcher` and `own_process_group` is reported from
// then on. Once per process; a second call gives the keeper already running. The keeper's id, or the
// system's words for why it could not start.
std::expected<pid_t, std::string> start_run_keeper(const std::filesystem::path& program);

// Writes all of `data` to `fd`, repeating after interruptions and partial writes, and waits for room
// in the pipe at most until `deadline`. A write that accepts no bytes is a failure
// ("failed to write whole buffer"); other failures carry the system's description.
struct WriteFailure {
    bool timed_out = false;
    std::string reason;
};
std::expected<void, WriteFailure> write_all_until(int fd, std::string_view data,
                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace quib::support
