#pragma once
// The run keeper: a small process of the launcher's own program that outlives the launcher by a
// moment, so that a launcher that is killed outright (kill -9, a crash, the out-of-memory killer)
// still leaves nothing of its engine runs behind. The parent-death signal ends each run's first
// process; what that process started lives on in its process group, and the keeper ends it.
//
// The launcher starts the keeper with kKeeperSwitch as its only argument and a pipe as its standard
// input, and writes one line to it for every process group a run leads as the run starts ("+", the
// group's leader and its start time) and one as the launcher reaps the leader ("-" and the leader):
// the launcher's own word, since a leader's death alone may be the launcher's, seen by the keeper
// before the pipe ends. When the pipe ends (the launcher has ended, however it ended), the keeper
// ends every process still in a group it was told of and not told was over, and ends too.
// Header-only, shared by both sides.

#include <sys/types.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quib::support {

inline constexpr std::string_view kKeeperSwitch = "--keep-runs-of-launcher";

struct KeptGroup {
    bool over = false;         // "-": the run has ended and its leader has been reaped
    pid_t leader = 0;
    std::uint64_t start = 0;   // "+": the leader's start time, as /proc/PID/stat gives it
};

inline std::string keeper_line(const KeptGroup& group) {
    if (group.over) return "- " + std::to_string(group.leader) + "\n";
    return "+ " + std::to_string(group.leader) + " " + std::to_string(group.start) + "\n";
}

// One line without its line end; nothing for anything else.
inline std::optional<KeptGroup> read_keeper_line(std::string_view line) {
    auto number = [](std::string_view text, auto& out) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end == text.data() + text.size();
    };
    if (line.size() < 3 || (line[0] != '+' && line[0] != '-') || line[1] != ' ') return std::nullopt;
    KeptGroup group;
    group.over = line[0] == '-';
    const auto rest = line.substr(2);
    const auto space = rest.find(' ');
    if (group.over) {
        if (space != std::string_view::npos || !number(rest, group.leader)) return std::nullopt;
    } else if (space == std::string_view::npos || !number(rest.substr(0, space), group.leader) ||
               !number(rest.substr(space + 1), group.start)) {
        return std::nullopt;
    }
    if (group.leader <= 1) return std::nullopt;
    return group;
}

}  // namespace quib::support
