#pragma once
// Reads a descriptor one line at a time through an 8 KiB buffer. The descriptor is owned and closed
// with the reader.

#include <array>
#include <optional>
#include <string>

#include "support/unique_fd.hpp"

namespace quib::support {

class LineReader {
public:
    explicit LineReader(UniqueFd fd) : fd_(std::move(fd)) {}

    // The next line with its "\n" when it has one (the last line of a stream may not), or nothing at
    // the end of the stream or after a read error.
    std::optional<std::string> next_line();

    void close() { fd_.reset(); }

private:
    UniqueFd fd_;
    std::array<char, 8192> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool finished_ = false;
};

// `line` without its "\n" or "\r\n".
std::string_view without_line_end(std::string_view line);

}  // namespace quib::support
