#pragma once
// Starting one of the stand-ins (standins/*.py) on a free port of its own, for the integration tests:
// each says where it listens on its first line, and the stand-in engine is the build's runtime.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/line_reader.hpp"

namespace quib::test {

// The interpreter of the build's runtime folder, which holds the stand-in engine.
inline std::filesystem::path standin_runtime_python() {
    return std::filesystem::path(QUIB_BINARY_DIR) / "runtime/bin/python3.11";
}

struct StartedStandin {
    support::ChildProcess process;   // killed and reaped when dropped
    std::string base;                // the address from its first line, e.g. http://127.0.0.1:40123/v1
};

// standins/<script> with "--port 0" and `extra`; none when it could not start or named no address.
inline std::optional<StartedStandin> start_standin(const std::string& script, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{std::string(QUIB_SOURCE_DIR) + "/standins/" + script, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto process = support::ChildProcess::spawn({"/usr/bin/python3.11", std::move(args), {}});
    if (!process) return std::nullopt;
    support::LineReader reader(process->take_stdout());
    const auto first = reader.next_line();
    if (!first) return std::nullopt;
    const auto at = first->find("http://");
    if (at == std::string::npos) return std::nullopt;
    return StartedStandin{std::move(*process), std::string(support::without_line_end(first->substr(at)))};
}

}  // namespace quib::test
