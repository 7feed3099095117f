#pragma once
// The launcher that follows this one after an update: started on its own, and watched until it has
// taken over (it holds the single-instance name) or has shown that it cannot (it ended, or it never
// took the name). Until then this launcher keeps running, so a new version that cannot start is
// never left as the only launcher there is.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/unique_fd.hpp"

namespace quib::platform {

// A program started in a session of its own; this process is its parent until it ends.
class Successor {
public:
    // Starts `program` with `args` (argv[1..]) with the environment and descriptor limit the launcher
    // was started with, its working folder and standard streams and no other descriptor, default
    // signal handling and an empty signal mask. The error is the system's description.
    static std::expected<Successor, std::string> start(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args);

    Successor(Successor&&) noexcept = default;
    Successor& operator=(Successor&&) noexcept = default;

    pid_t pid() const { return pid_; }

    struct Limits {
        std::chrono::milliseconds wait{30'000};   // for the name to be taken
        std::chrono::milliseconds step{100};       // between two looks at the name
    };
    // Waits until `owner_pid` (the process holding the single-instance name, when one does) names
    // this program: then it has taken over, and it runs on by itself. When it ends first, or the wait
    // runs out (it is killed then), the error says so in words that follow "the new version "; either
    // way its whole process group is ended with it, so nothing it started in it is left.
    std::expected<void, std::string> wait_for_takeover(const std::function<std::optional<pid_t>()>& owner_pid,
                                                      Limits limits) &&;
    std::expected<void, std::string> wait_for_takeover(const std::function<std::optional<pid_t>()>& owner_pid) && {
        return std::move(*this).wait_for_takeover(owner_pid, Limits{});
    }

private:
    Successor(pid_t pid, support::UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    pid_t pid_ = -1;
    support::UniqueFd pidfd_;
};

}  // namespace quib::platform
