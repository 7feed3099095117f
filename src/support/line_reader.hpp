#pragma once
// Reads a descriptor one line at a time through an 8 KiB buffer. The descriptor is owned and closed
// with the reader. Given a stop descriptor, the reader waits on both before each read and, once the
// stop descriptor is readable, ends as at the end of the stream, whoever still holds the pipe's other end.

#include <array>
#include <optional>
#include <string>

#include "support/unique_fd.hpp"

namespace quib::support {

class LineReader {
public:
    explicit LineReader(UniqueFd fd, int stop_fd = -1) : fd_(std::move(fd)), stop_fd_(stop_fd) {}

    // The next line with its "\n" when it has one (the last line of a stream may not), or nothing at
    // the end of the stream, after a read error or once stopped (what had come of a line by then is
    // its last line).
    std::optional<std::string> next_line();

    void close() { fd_.reset(); }

private:
    // False once stopped, or when waiting fails.
    bool wait_for_data() const;

    UniqueFd fd_;
    int stop_fd_ = -1;
    std::array<char, 8192> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool finished_ = false;
};

// `line` without its "\n" or "\r\n".
std::string_view without_line_end(std::string_view line);

}  // namespace quib::support
