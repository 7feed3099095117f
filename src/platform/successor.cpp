#include "platform/successor.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/child_process.hpp"

namespace quib::platform {
namespace {

// glibc 2.36 has no wrappers for the pidfd calls nor the waitid id type for them.
constexpr idtype_t kPidfdIdType = static_cast<idtype_t>(3);

std::string ended_words(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return "ended as soon as it started (exit status " + std::to_string(info.si_status) + ")";
    return "ended as soon as it started (" + std::string(strsignal(info.si_status)) + ")";
}

// Whether the program has ended; then what it left in its group is ended too (its id still names the
// group: the program is not reaped yet), and it is reaped.
std::optional<siginfo_t> ended(pid_t pid, int pidfd, std::chrono::milliseconds within) {
    pollfd ready{pidfd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(within.count())) <= 0) return std::nullopt;
    (void)::kill(-pid, SIGKILL);
    siginfo_t info{};
    if (::waitid(kPidfdIdType, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0)
        return std::nullopt;
    return info;
}

}  // namespace

std::expected<Successor, std::string> Successor::start(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) {
    auto started = support::start_in_own_session(program, args);
    if (!started) return std::unexpected(started.error());
    return Successor(started->pid, std::move(started->pidfd));
}

std::expected<void, std::string> Successor::wait_for_takeover(const std::function<std::optional<pid_t>()>& owner_pid,
                                                              Limits limits) && {
    const auto deadline = std::chrono::steady_clock::now() + limits.wait;
    while (true) {
        if (auto info = ended(pid_, pidfd_.get(), limits.step)) return std::unexpected(ended_words(*info));
        if (owner_pid() == pid_) return {};
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    // The program leads a session and a group of its own; all of the group goes, the program first.
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    (void)::kill(-pid_, SIGKILL);
    siginfo_t info{};
    ::waitid(kPidfdIdType, static_cast<id_t>(pidfd_.get()), &info, WEXITED);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.wait).count();
    return std::unexpected("did not start within " + std::to_string(seconds) + " seconds and was stopped");
}

}  // namespace quib::platform
