#include "platform/successor.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace quib::platform {
namespace {

// glibc 2.36 has no wrappers for the pidfd calls nor the waitid id type for them.
constexpr idtype_t kPidfdIdType = static_cast<idtype_t>(3);

std::string ended_words(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return "ended as soon as it started (exit status " + std::to_string(info.si_status) + ")";
    return "ended as soon as it started (" + std::string(strsignal(info.si_status)) + ")";
}

// Whether the program has ended; reaps it when it has.
std::optional<siginfo_t> ended(int pidfd, std::chrono::milliseconds within) {
    pollfd ready{pidfd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(within.count())) <= 0) return std::nullopt;
    siginfo_t info{};
    if (::waitid(kPidfdIdType, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0)
        return std::nullopt;
    return info;
}

}  // namespace

std::expected<Successor, std::string> Successor::start(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) {
    std::vector<std::string> words;
    words.push_back(program.string());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    // A session of its own: what ends this process's group (a terminal closing) does not end it. It
    // starts as any launcher does, not with what this one set up for itself (SIGPIPE ignored, signals
    // blocked on some threads).
    sigset_t nothing;
    sigemptyset(&nothing);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &nothing);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, words.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    // Nobody else reaps our children, so the id still names this program.
    support::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        const std::string why = std::strerror(errno);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected("it could not be watched: " + why);
    }
    return Successor(pid, std::move(pidfd));
}

std::expected<void, std::string> Successor::wait_for_takeover(const std::function<std::optional<pid_t>()>& owner_pid,
                                                              Limits limits) && {
    const auto deadline = std::chrono::steady_clock::now() + limits.wait;
    while (true) {
        if (auto info = ended(pidfd_.get(), limits.step)) return std::unexpected(ended_words(*info));
        if (owner_pid() == pid_) return {};
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    siginfo_t info{};
    ::waitid(kPidfdIdType, static_cast<id_t>(pidfd_.get()), &info, WEXITED);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.wait).count();
    return std::unexpected("did not start within " + std::to_string(seconds) + " seconds and was stopped");
}

}  // namespace quib::platform
