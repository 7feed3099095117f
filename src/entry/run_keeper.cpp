#include "entry/run_keeper.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "support/process_stat.hpp"
#include "support/run_keeper_protocol.hpp"
#include "support/wait_for_ends.hpp"

namespace quib::entry {
namespace {

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void signal_pidfd(int pidfd, int sig) { (void)::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A group a run leads: its leader, when the leader started, and the session it is in.
struct Group {
    support::KeptGroup kept;
    pid_t session = 0;
};

// The group a reported leader leads, when the report still names that very process: the same start
// time, alive, and the leader of its own group.
std::optional<Group> group_of(const support::KeptGroup& kept) {
    const auto stat = support::read_process_stat(kept.leader);
    if (!stat || stat->start != kept.start || stat->group != kept.leader || stat->state == 'Z') return std::nullopt;
    return Group{kept, stat->session};
}

// Every process of this user that belongs to one of `groups`: in the group, in its session, started
// no earlier than its leader. Each comes with a pidfd, taken before a second look confirms it.
std::vector<Fd> members_of(const std::vector<Group>& groups) {
    std::vector<Fd> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const std::string_view name(entry->d_name);
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 1 || pid == ::getpid()) continue;
        auto belongs = [&](const support::ProcessStat& stat) {
            if (stat.state == 'Z') return false;
            for (const auto& group : groups) {
                if (stat.group == group.kept.leader && stat.session == group.session && stat.start >= group.kept.start)
                    return true;
            }
            return false;
        };
        const auto before = support::read_process_stat(pid);
        if (!before || !belongs(*before)) continue;
        Fd pidfd(open_pidfd(pid));
        const auto after = support::read_process_stat(pid);
        if (!pidfd || !after || after->start != before->start || !belongs(*after)) continue;
        found.push_back(std::move(pidfd));
    }
    ::closedir(proc);
    return found;
}

void end_groups(const std::vector<Group>& groups, std::chrono::milliseconds grace) {
    if (groups.empty()) return;
    auto members = members_of(groups);
    std::vector<int> pidfds;
    for (const auto& member : members) {
        signal_pidfd(member.get(), SIGTERM);
        pidfds.push_back(member.get());
    }
    support::wait_for_ends(pidfds, grace);
    // What is still there, and what was started during the grace, goes at once.
    for (const auto& member : members_of(groups)) signal_pidfd(member.get(), SIGKILL);
}

}  // namespace

int keep_runs(int input, std::chrono::milliseconds grace) {
    // A terminal's Ctrl+C or a hang-up reaches the launcher, which ends its runs itself; the keeper
    // ends with it when its input ends, not before.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<Group> groups;
    std::string pending;
    for (;;) {
        char buffer[4096];
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            pollfd readable{input, POLLIN, 0};
            (void)::poll(&readable, 1, -1);
            continue;
        }
        if (got <= 0) break;   // the launcher has gone
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t line_end;
        while ((line_end = pending.find('\n')) != std::string::npos) {
            if (auto kept = support::read_keeper_line(std::string_view(pending).substr(0, line_end))) {
                if (kept->over) {
                    std::erase_if(groups, [&](const Group& group) { return group.kept.leader == kept->leader; });
                } else if (auto group = group_of(*kept)) {
                    groups.push_back(*group);
                }
            }
            pending.erase(0, line_end + 1);
        }
        if (pending.size() > 4096) pending.clear();   // no line of ours is that long
    }
    end_groups(groups, grace);
    return 0;
}

}  // namespace quib::entry
