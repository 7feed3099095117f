#pragma once
// What /proc says of one process: its state, process group, session and when it started. A process
// id alone can name another process once the first has ended; an id with its start time names one
// process for as long as the machine runs. Header-only: the program's entry uses it without linking
// the rest of src/support.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quib::support {

struct ProcessStat {
    char state = '?';           // 'Z' for a process that has ended and waits to be reaped
    pid_t group = 0;
    pid_t session = 0;
    std::uint64_t start = 0;    // clock ticks since the machine started
};

// The fields of a /proc/PID/stat line. The program's name, in brackets, may hold spaces and
// brackets of its own, so the fields are counted from the last ")".
inline std::optional<ProcessStat> parse_process_stat(std::string_view line) {
    const auto close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(close + 1);
    // After the name: state (3), ppid (4), pgrp (5), session (6), ... starttime (22).
    std::string_view fields[20];
    std::size_t count = 0;
    while (count < 20) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const auto end = rest.find(' ');
        fields[count++] = rest.substr(0, end);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    if (count < 20 || fields[0].size() != 1) return std::nullopt;
    auto number = [](std::string_view text, auto& out) {
        const auto* last = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), last, out);
        return ec == std::errc() && ptr == last;
    };
    ProcessStat stat;
    stat.state = fields[0][0];
    if (!number(fields[2], stat.group) || !number(fields[3], stat.session) || !number(fields[19], stat.start))
        return std::nullopt;
    return stat;
}

// The stat of process `pid` as it is now, when it exists and belongs to this user.
inline std::optional<ProcessStat> read_process_stat(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat owner {};
    if (::stat(folder.c_str(), &owner) != 0 || owner.st_uid != ::getuid()) return std::nullopt;
    const int fd = ::open((folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    return parse_process_stat(std::string_view(buffer, static_cast<std::size_t>(got)));
}

}  // namespace quib::support
