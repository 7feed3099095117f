#pragma once
// What the test process holds right now, for tests that check a piece of work leaves nothing behind.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

namespace quib::test {

// The test process's threads and open descriptors.
inline std::pair<long, long> process_resources() {
    long threads = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) threads = std::stol(line.substr(8));
    }
    long descriptors = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++descriptors;
    return {threads, descriptors};
}

// Whether the process holds `before` again within `limit`. A thread that was joined is still counted
// for a moment after the join returns, until the kernel has let it go; a thread or descriptor that
// was truly left behind never goes, so the limit decides only how long a failure takes to show.
inline bool comes_back_to(std::pair<long, long> before, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_resources() != before) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quib::test
