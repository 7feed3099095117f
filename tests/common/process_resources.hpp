#pragma once
// What the test process holds right now, for tests that check a piece of work leaves nothing behind.

#include <filesystem>
#include <fstream>
#include <string>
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

}  // namespace quib::test
