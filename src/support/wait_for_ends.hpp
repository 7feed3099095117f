#pragma once
// Waiting for processes to end by their pidfds, up to a deadline. Header-only: the program's entry
// uses it without linking the rest of src/support.

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace quib::support {

// Polls `pidfds` (each readable once its process has ended) until every one has ended or `grace` has
// passed, whichever comes first.
inline void wait_for_ends(const std::vector<int>& pidfds, std::chrono::milliseconds grace) {
    std::vector<pollfd> watched;
    for (const int pidfd : pidfds) watched.push_back({pidfd, POLLIN, 0});
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!watched.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return;
        std::erase_if(watched, [](const pollfd& p) { return p.revents != 0; });
    }
}

}  // namespace quib::support
