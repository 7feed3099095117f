#pragma once
// A process group like an engine run's, for tests of how the launcher ends its runs: a leader and one
// more process of its group, which writes "term" in a file when SIGTERM reaches it. The leader waits
// for that process before it ends, so a SIGKILL sent to what is left of the group once the leader
// has gone cannot come before the process has written.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/child_process.hpp"

namespace quib::test {

// The group's leader, started with `ends_with_launcher`; the file is `told`.
inline std::expected<support::ChildProcess, std::string> start_sigterm_witness(const std::filesystem::path& told) {
    support::ChildCommand command{
        "/bin/sh",
        {"-c", "trap 'wait' TERM; sh -c 'trap \"echo term > " + told.string() +
                   "; exit 0\" TERM; echo ready; sleep 300 & wait' & wait"},
        {},
        support::StdinMode::null_device};
    command.own_process_group = true;
    command.ends_with_launcher = true;
    auto child = support::ChildProcess::spawn(command);
    if (!child) return child;
    // Once it says it is ready, the other process would hear SIGTERM.
    auto out = child->take_stdout();
    char buffer[16] = {};
    if (::read(out.get(), buffer, sizeof buffer - 1) <= 0) {
        child->kill();
        return std::unexpected(std::string("the witness never got ready"));
    }
    return child;
}

// Whether the group's other process has written that SIGTERM reached it, within `limit`.
inline bool sigterm_witnessed(const std::filesystem::path& told, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        std::ifstream file(told);
        std::string word;
        if (file >> word && word == "term") return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace quib::test
