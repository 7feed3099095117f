#include "support/child_process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <system_error>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "support/descriptor_limit.hpp"
#include "support/own_environment.hpp"
#include "support/process_stat.hpp"
#include "support/run_keeper_protocol.hpp"
#include "support/wait_for_ends.hpp"

extern char** environ;

namespace quib::support {
namespace {

// glibc 2.36 declares the pidfd calls without C linkage for C++ and lacks the waitid id type for
// them (Linux 5.4), so they are reached through syscall().
constexpr idtype_t kPidfdIdType = static_cast<idtype_t>(3);

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int send_signal_to_pidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::string error_text(int err) { return std::strerror(err); }

std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The inherited environment with the overrides in place of inherited values of the same name, less
// what the launcher set for itself alone.
std::vector<std::string> child_environment(const ChildCommand& command) {
    std::set<std::string, std::less<>> overridden;
    for (const auto& [name, value] : command.env_overrides) overridden.insert(name);
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        const auto name = text.substr(0, eq == std::string_view::npos ? text.size() : eq);
        if (!overridden.contains(name) && !is_launcher_only(name)) out.emplace_back(text);
    }
    for (const auto& [name, value] : command.env_overrides) out.push_back(name + "=" + value);
    return out;
}

ExitStatus status_from(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED) {
        status.exited = true;
        status.code = info.si_status;
    } else {
        status.signal = info.si_status;
    }
    return status;
}

// What the new process needs between its start and exec, all of it made beforehand: the child shares
// the launcher's memory until it execs (as posix_spawn's does) and may only make system calls.
struct Launch {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stdin_fd = -1;   // -1: /dev/null
    int stdout_fd = -1;
    int stderr_fd = -1;
    bool own_group = false;
    bool own_session = false;
    bool dies_with_parent = false;
    // The descriptor limit the launcher was started with, given back to the child.
    bool restore_limit = false;
    rlimit limit{};
    pid_t parent = -1;
    int failure = 0;   // the child's errno when it could not exec; read once the child has gone on
};

// The program, argument list and environment of one start, as the new process takes them, and the
// Launch that points at them (valid while these words are).
class LaunchWords {
public:
    LaunchWords(const std::filesystem::path& program, const std::vector<std::string>& args, const ChildCommand& command)
        : path_(program.string()), environment_(child_environment(command)) {
        argv_.reserve(args.size() + 2);
        argv_.push_back(const_cast<char*>(path_.c_str()));
        for (const auto& arg : args) argv_.push_back(const_cast<char*>(arg.c_str()));
        argv_.push_back(nullptr);
        envp_.reserve(environment_.size() + 1);
        for (auto& entry : environment_) envp_.push_back(entry.data());
        envp_.push_back(nullptr);
    }
    LaunchWords(const LaunchWords&) = delete;
    LaunchWords& operator=(const LaunchWords&) = delete;

    // With the descriptor limit the launcher was started with, for the child to take back.
    Launch launch() const {
        Launch launch;
        launch.path = path_.c_str();
        launch.argv = argv_.data();
        launch.envp = envp_.data();
        if (const auto limit = started_descriptor_limit()) {
            launch.restore_limit = true;
            launch.limit = *limit;
        }
        return launch;
    }

private:
    std::string path_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// The kernel's own sigaction record, for the raw system call (glibc's differs in layout).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

// Raw system calls only: no library function that a sanitizer or another thread's lock could get in
// the way of.
[[gnu::no_sanitize_address, gnu::no_sanitize_undefined]] long sys(long number, long a = 0, long b = 0, long c = 0,
                                                                   long d = 0) {
    return ::syscall(number, a, b, c, d);
}

[[gnu::no_sanitize_address, gnu::no_sanitize_undefined]] bool place(int fd, int target) {
    if (fd == target) return sys(SYS_fcntl, fd, F_SETFD, 0) == 0;
    return sys(SYS_dup3, fd, target, 0) == target;
}

[[gnu::no_sanitize_address, gnu::no_sanitize_undefined]] int become_child(void* raw) {
    auto* launch = static_cast<Launch*>(raw);
    int failure = 0;
    if (launch->dies_with_parent) {
        // Killed when the starting thread (the spawner, which lives as long as the launcher) dies. A
        // launcher that died before this call has left us to another parent already.
        if (sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL) != 0 || sys(SYS_getppid) != launch->parent) sys(SYS_exit, 127);
    }
    if (launch->own_group && sys(SYS_setpgid, 0, 0) != 0) failure = EPERM;
    if (launch->own_session && sys(SYS_setsid) < 0) failure = EPERM;
    if (launch->restore_limit) (void)sys(SYS_prlimit64, 0, RLIMIT_NOFILE, reinterpret_cast<long>(&launch->limit), 0);
    // A fresh process's signals: default handling (SIGPIPE is ignored in the launcher, and its own
    // handlers must never run here), then nothing blocked. The spawner blocks every signal, so none
    // arrives before this.
    KernelSigaction plain{SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig < NSIG; ++sig) (void)sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&plain), 0, 8);
    const std::uint64_t nothing = 0;
    (void)sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&nothing), 0, 8);
    int input = launch->stdin_fd;
    if (!failure && input < 0) {
        input = static_cast<int>(sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDONLY | O_CLOEXEC));
        if (input < 0) failure = ENOENT;
    }
    if (!failure && (!place(input, STDIN_FILENO) || !place(launch->stdout_fd, STDOUT_FILENO) ||
                     !place(launch->stderr_fd, STDERR_FILENO))) {
        failure = EBADF;
    }
    // Whatever a library opened without O_CLOEXEC stays with us too.
    if (!failure && sys(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) failure = EBADF;
    if (!failure) {
        (void)sys(SYS_execve, reinterpret_cast<long>(launch->path), reinterpret_cast<long>(launch->argv),
                  reinterpret_cast<long>(launch->envp));
        // syscall() sets errno, which here is the waiting parent thread's.
        failure = errno;
    }
    launch->failure = failure;
    sys(SYS_exit, 127);
    return 127;
}

struct Started {
    pid_t pid = -1;
    UniqueFd pidfd;
};

// The children the launcher's exit ends, by process id, with a pidfd of their own to watch them by.
// A child leaves the table as it is reaped, under the table's lock, so an id in the table always
// names an unreaped child and the group it leads.
class ExitTable {
public:
    // Adds a child; false once the exit has come. A child that leads a group of its own is reported
    // to the run keeper, with its start time (`start`, when it could be read).
    bool add(pid_t pid, int pidfd, std::optional<std::uint64_t> start) {
        std::scoped_lock lock(mutex_);
        if (closed_) return false;
        children_.emplace(pid, UniqueFd(::fcntl(pidfd, F_DUPFD_CLOEXEC, 3)));
        if (start) tell_keeper({false, pid, *start});
        return true;
    }
    // The run keeper's input, once it runs.
    void keep_with(UniqueFd keeper) {
        std::scoped_lock lock(mutex_);
        keeper_ = std::move(keeper);
    }
    bool closed() {
        std::scoped_lock lock(mutex_);
        return closed_;
    }
    // Runs `reap` under the lock; drops the child when it reaped it.
    template <class Reap>
    auto reap(pid_t pid, Reap reap_child) {
        std::scoped_lock lock(mutex_);
        auto result = reap_child();
        if (result && result->has_value() && children_.erase(pid) > 0) tell_keeper({true, pid, 0});
        return result;
    }
    void end_all(std::chrono::milliseconds grace) {
        std::vector<int> watched;
        {
            std::scoped_lock lock(mutex_);
            closed_ = true;
            for (const auto& [pid, pidfd] : children_) {
                (void)::kill(-pid, SIGTERM);
                (void)::kill(pid, SIGTERM);   // in case it left its group
                if (pidfd) watched.push_back(pidfd.get());
            }
        }
        wait_for_ends(watched, grace);
        // What is left of each group, the leaders that did not end among them, goes at once.
        std::scoped_lock lock(mutex_);
        for (const auto& [pid, pidfd] : children_) {
            (void)::kill(-pid, SIGKILL);
            (void)::kill(pid, SIGKILL);
        }
    }

private:
    // Under the lock, so the keeper reads each group's lines in the order they happened. The keeper
    // reads as fast as runs start; should it stall, a line waits a moment and is then dropped rather
    // than hold every start.
    void tell_keeper(const KeptGroup& group) {
        if (!keeper_) return;
        const auto line = keeper_line(group);
        auto written = write_all_until(keeper_.get(), line, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        if (!written && !written.error().timed_out) keeper_.reset();   // the keeper is gone
    }

    std::mutex mutex_;
    bool closed_ = false;
    std::map<pid_t, UniqueFd> children_;
    UniqueFd keeper_;
};

constexpr std::size_t kChildStack = 64 * 1024;

ExitTable& exit_table() {
    // Never destroyed: threads may reap children while the process ends.
    static auto* table = new ExitTable();
    return *table;
}

// The thread that starts every child, for as long as the process lives.
class Spawner {
public:
    std::expected<Started, std::string> start(Launch launch, bool registered) {
        auto request = std::make_shared<Request>();
        request->launch = launch;
        request->registered = registered;
        {
            std::scoped_lock lock(mutex_);
            if (!running_) {
                try {
                    std::thread([this] { serve(); }).detach();
                } catch (const std::system_error& failure) {
                    return std::unexpected(std::string(failure.what()));
                }
                running_ = true;
            }
            queue_.push_back(request);
        }
        arrived_.notify_one();
        std::unique_lock lock(request->mutex);
        request->done.wait(lock, [&] { return request->result.has_value(); });
        return std::move(*request->result);
    }

private:
    struct Request {
        Launch launch;
        bool registered = false;
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::expected<Started, std::string>> result;
    };

    void serve() {
        // No signal is ever handled on this thread, so none can reach a child before it has reset
        // its handlers.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        for (;;) {
            std::shared_ptr<Request> request;
            {
                std::unique_lock lock(mutex_);
                arrived_.wait(lock, [this] { return !queue_.empty(); });
                request = std::move(queue_.front());
                queue_.pop_front();
            }
            auto result = fork_child(request->launch, request->registered);
            std::scoped_lock lock(request->mutex);
            request->result = std::move(result);
            request->done.notify_all();
        }
    }

    static std::expected<Started, std::string> fork_child(Launch launch, bool registered) {
        if (registered && exit_table().closed()) return std::unexpected(std::string("the launcher is ending"));
        launch.parent = ::getpid();
        // The child runs on a stack of its own in our memory until it execs or exits; this thread
        // waits meanwhile (CLONE_VFORK), so one stack serves every start.
        static std::vector<char> stack(kChildStack);
        const pid_t pid = ::clone(become_child, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
        if (pid < 0) return std::unexpected(error_text(errno));
        // Nobody else reaps our children, so the id still names our child here.
        Started started{pid, UniqueFd(open_pidfd(pid))};
        if (launch.failure != 0 || !started.pidfd) {
            const int failure = launch.failure != 0 ? launch.failure : errno;
            if (launch.failure == 0) (void)::kill(pid, SIGKILL);
            siginfo_t info{};
            (void)::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
            return std::unexpected(error_text(failure));
        }
        // The child has exec'd by now (the start waits for that), and it is unreaped, so its id and
        // start time name it.
        std::optional<std::uint64_t> start;
        if (launch.own_group) {
            if (const auto stat = read_process_stat(pid)) start = stat->start;
        }
        if (registered && !exit_table().add(pid, started.pidfd.get(), start)) {
            // The exit came while it started: it ends with the others.
            (void)::kill(-pid, SIGKILL);
            (void)::kill(pid, SIGKILL);
            siginfo_t info{};
            (void)::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
            return std::unexpected(std::string("the launcher is ending"));
        }
        return started;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::shared_ptr<Request>> queue_;
    bool running_ = false;
};

Spawner& spawner() {
    // Never destroyed: its thread lives as long as the process.
    static auto* one = new Spawner();
    return *one;
}

}  // namespace

void end_children_at_exit(std::chrono::milliseconds grace) { exit_table().end_all(grace); }

std::expected<StartedInSession, std::string> start_in_own_session(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& args) {
    const LaunchWords words(program, args, ChildCommand{});
    Launch launch = words.launch();
    launch.stdin_fd = STDIN_FILENO;
    launch.stdout_fd = STDOUT_FILENO;
    launch.stderr_fd = STDERR_FILENO;
    launch.own_session = true;
    auto started = spawner().start(launch, false);
    if (!started) return std::unexpected(started.error());
    return StartedInSession{started->pid, std::move(started->pidfd)};
}

std::expected<pid_t, std::string> start_run_keeper(const std::filesystem::path& program) {
    static std::mutex once;
    std::scoped_lock lock(once);
    static ChildProcess* keeper = nullptr;
    if (keeper) return keeper->pid();
    ChildCommand command;
    command.program = program;
    command.args = {std::string(kKeeperSwitch)};
    command.stdin_mode = StdinMode::pipe;
    // Out of the launcher's group: a terminal's Ctrl+C is the launcher's to handle.
    command.own_process_group = true;
    auto started = ChildProcess::spawn(command);
    if (!started) return std::unexpected(started.error());
    // Never destroyed, which would end the keeper: it ends by itself once the launcher has gone.
    keeper = new ChildProcess(std::move(*started));
    (void)keeper->take_stdout();
    (void)keeper->take_stderr();
    exit_table().keep_with(std::move(keeper->stdin_pipe()));
    return keeper->pid();
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const ChildCommand& command) {
    UniqueFd stdin_read, stdin_write;
    if (command.stdin_mode == StdinMode::pipe) {
        auto p = make_pipe();
        if (!p) return std::unexpected(error_text(p.error()));
        stdin_read = std::move(p->first);
        stdin_write = std::move(p->second);
        // Our end never blocks, so a child that does not read cannot hold a writer past its deadline.
        const int flags = ::fcntl(stdin_write.get(), F_GETFL);
        if (flags < 0 || ::fcntl(stdin_write.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            return std::unexpected(error_text(errno));
        }
    }
    auto out = make_pipe();
    if (!out) return std::unexpected(error_text(out.error()));
    auto err = make_pipe();
    if (!err) return std::unexpected(error_text(err.error()));

    const LaunchWords words(command.program, command.args, command);
    Launch launch = words.launch();
    launch.stdin_fd = stdin_read.get();
    launch.stdout_fd = out->second.get();
    launch.stderr_fd = err->second.get();
    launch.own_group = command.own_process_group;
    launch.dies_with_parent = command.ends_with_launcher;
    auto started = spawner().start(launch, command.ends_with_launcher);
    if (!started) return std::unexpected(started.error());

    ChildProcess child;
    child.pid_ = started->pid;
    child.group_leader_ = command.own_process_group;
    child.registered_ = command.ends_with_launcher;
    child.pidfd_ = std::move(started->pidfd);
    child.stdin_ = std::move(stdin_write);
    child.stdout_ = std::move(out->first);
    child.stderr_ = std::move(err->first);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_leader_(std::exchange(other.group_leader_, false)),
      registered_(std::exchange(other.registered_, false)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        finish();
        pid_ = std::exchange(other.pid_, -1);
        group_leader_ = std::exchange(other.group_leader_, false);
        registered_ = std::exchange(other.registered_, false);
        pidfd_ = std::move(other.pidfd_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { finish(); }

void ChildProcess::finish() {
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    if (pid_ > 0 && !status_) {
        kill();
        (void)wait();
    }
    pidfd_.reset();
    pid_ = -1;
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::reap(bool block) {
    auto reap_now = [&]() -> std::expected<std::optional<ExitStatus>, std::string> {
        siginfo_t info{};
        const int flags = WEXITED | (block ? 0 : WNOHANG);
        int rc;
        do {
            rc = pidfd_ ? ::waitid(kPidfdIdType, static_cast<id_t>(pidfd_.get()), &info, flags)
                        : ::waitid(P_PID, static_cast<id_t>(pid_), &info, flags);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return std::unexpected(error_text(errno));
        if (info.si_pid == 0) return std::optional<ExitStatus>{};
        return std::optional<ExitStatus>(status_from(info));
    };
    auto result = registered_ ? exit_table().reap(pid_, reap_now) : reap_now();
    if (result && *result) status_ = **result;
    return result;
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::unexpected(error_text(ECHILD));
    return reap(false);
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(error_text(ECHILD));
    if (registered_ && pidfd_) {
        // The reap itself happens under the exit table's lock, so it must not block there: the end
        // is awaited first.
        pollfd ended{pidfd_.get(), POLLIN, 0};
        while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
    }
    auto result = reap(!registered_ || !pidfd_);
    if (!result) return std::unexpected(result.error());
    if (!*result) return std::unexpected(error_text(ECHILD));
    return **result;
}

void ChildProcess::pause_unless_ended(std::chrono::milliseconds pause, int also) const {
    // A pidfd becomes readable when its process ends; an interrupted poll is just a shorter pause.
    pollfd watched[2];
    nfds_t count = 0;
    if (pidfd_ && !status_) watched[count++] = {pidfd_.get(), POLLIN, 0};
    if (also >= 0) watched[count++] = {also, POLLIN, 0};
    if (count == 0) {
        std::this_thread::sleep_for(pause);
        return;
    }
    (void)::poll(watched, count, static_cast<int>(pause.count()));
}

UniqueFd ChildProcess::end_watch() const {
    if (!pidfd_) return UniqueFd();
    return UniqueFd(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 3));
}

void ChildProcess::kill() {
    if (pid_ <= 0 || status_) return;
    // Until the child is reaped its id cannot be reused, so the group named after it is still the one
    // it leads.
    if (group_leader_) (void)::kill(-pid_, SIGKILL);
    if (pidfd_) {
        (void)send_signal_to_pidfd(pidfd_.get(), SIGKILL);
    } else {
        // Without a pidfd the id is still ours: the child has not been reaped.
        (void)::kill(pid_, SIGKILL);
    }
}

std::expected<void, WriteFailure> write_all_until(int fd, std::string_view data,
                                                  std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(WriteFailure{true, error_text(ETIMEDOUT)});
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(WriteFailure{false, error_text(errno)});
        }
        if (ready == 0) continue;
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(WriteFailure{false, error_text(errno)});
        }
        if (n == 0) return std::unexpected(WriteFailure{false, "failed to write whole buffer"});
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace quib::support
