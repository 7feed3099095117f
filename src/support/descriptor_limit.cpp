/*
 * Raises the soft descriptor limit once and keeps the earlier limits in a mutex-guarded static,
 * which is filled only after setrlimit succeeds, so an empty value means nothing was changed.
 */
#include "support/descriptor_limit.hpp"

#include <fstream>
#include <mutex>

namespace quib::support {
namespace {

std::mutex& limit_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<rlimit>& started() {
    static std::optional<rlimit> value;
    return value;
}

// The most descriptors the kernel lets one process open; an unlimited hard limit cannot be set as
// the soft one.
rlim_t most_per_process() {
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long most = 0;
    if (in >> most && most > 0) return static_cast<rlim_t>(most);
    // Reached when the file can't be read or parsed, or holds zero: 1,048,576.
    return 1 << 20;
}

}  // namespace

void raise_descriptor_limit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit now{};
        if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return;
        rlimit raised = now;
        raised.rlim_cur = now.rlim_max == RLIM_INFINITY ? most_per_process() : now.rlim_max;
        // With soft 1024 and hard 4096 this sets 4096; with both at 4096 it returns and started()
        // stays empty.
        if (raised.rlim_cur <= now.rlim_cur || ::setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
        std::scoped_lock lock(limit_mutex());
        started() = now;
    });
}

std::optional<rlimit> started_descriptor_limit() {
    std::scoped_lock lock(limit_mutex());
    return started();
}

std::uint64_t descriptor_limit() {
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 1024;
    // No limit becomes the largest value, so comparisons against a count still work.
    return now.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(now.rlim_cur);
}

}  // namespace quib::support
