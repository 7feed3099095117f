#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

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

struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    bool ready = false;
    SpawnActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes{};
    bool ready = false;
    SpawnAttributes() { ready = posix_spawnattr_init(&attributes) == 0; }
    ~SpawnAttributes() {
        if (ready) posix_spawnattr_destroy(&attributes);
    }
};

std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The inherited environment with the overrides in place of inherited values of the same name.
std::vector<std::string> child_environment(const ChildCommand& command) {
    std::set<std::string, std::less<>> overridden;
    for (const auto& [name, value] : command.env_overrides) overridden.insert(name);
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        const auto name = text.substr(0, eq == std::string_view::npos ? text.size() : eq);
        if (!overridden.contains(name)) out.emplace_back(text);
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

}  // namespace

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

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ready || !attributes.ready) return std::unexpected(error_text(ENOMEM));
    int rc = 0;
    if (command.stdin_mode == StdinMode::pipe) {
        rc = posix_spawn_file_actions_adddup2(&actions.actions, stdin_read.get(), STDIN_FILENO);
    } else {
        rc = posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.actions, out->second.get(), STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.actions, err->second.get(), STDERR_FILENO);
    // Whatever a library opened without O_CLOEXEC stays with us too.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    if (rc != 0) return std::unexpected(error_text(rc));

    // The child starts with default signal handling and an empty mask, whatever the launcher set up
    // for itself (SIGPIPE ignored, signals blocked on worker threads).
    sigset_t nothing;
    sigemptyset(&nothing);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes.attributes, &nothing);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (command.own_process_group) {
        posix_spawnattr_setpgroup(&attributes.attributes, 0);   // a group named after the child
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes.attributes, flags);

    const std::string program = command.program.string();
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(command);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attributes, argv.data(),
                       envp.data());
    if (rc != 0) return std::unexpected(error_text(rc));

    ChildProcess child;
    child.pid_ = pid;
    child.group_leader_ = command.own_process_group;
    // Nobody else reaps our children, so the id still names our child here.
    child.pidfd_ = UniqueFd(open_pidfd(pid));
    child.stdin_ = std::move(stdin_write);
    child.stdout_ = std::move(out->first);
    child.stderr_ = std::move(err->first);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_leader_(std::exchange(other.group_leader_, false)),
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

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::unexpected(error_text(ECHILD));
    siginfo_t info{};
    int rc;
    do {
        rc = pidfd_ ? ::waitid(kPidfdIdType, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG)
                    : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(error_text(errno));
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    status_ = status_from(info);
    return status_;
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(error_text(ECHILD));
    siginfo_t info{};
    int rc;
    do {
        rc = pidfd_ ? ::waitid(kPidfdIdType, static_cast<id_t>(pidfd_.get()), &info, WEXITED)
                    : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(error_text(errno));
    status_ = status_from(info);
    return *status_;
}

void ChildProcess::pause_unless_ended(std::chrono::milliseconds pause) const {
    if (pidfd_ && !status_) {
        // A pidfd becomes readable when its process ends; an interrupted poll is just a shorter pause.
        pollfd p{pidfd_.get(), POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(pause.count()));
        return;
    }
    std::this_thread::sleep_for(pause);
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
