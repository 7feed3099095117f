#pragma once
// Reads a descriptor one line at a time through an 8 KiB buffer. The descriptor is owned and closed
// with the reader. Given a stop descriptor, the reader waits on both before each read and, once the
// stop descriptor is readable, ends as at the end of the stream, whoever still holds the pipe's other end.

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "support/unique_fd.hpp"

namespace quib::support {

// A line of at most a given number of bytes (its line end counted): the whole line, or the first
// `limit` bytes of a longer one.
struct BoundedLine {
    std::string text;
    bool whole = true;   // false: the line went on past the limit, and its rest is still unread
};

class LineReader {
public:
    explicit LineReader(UniqueFd fd, int stop_fd = -1) : fd_(std::move(fd)), stop_fd_(stop_fd) {}

    // The next line with its "\n" when it has one (the last line of a stream may not), or nothing at
    // the end of the stream, after a read error or once stopped (what had come of a line by then is
    // its last line).
    std::optional<std::string> next_line();

    // As next_line, but a line longer than `limit` bytes is never held whole: its first `limit`
    // bytes come back marked as not whole, and the rest of it is left unread. So a line of any
    // length costs at most `limit` bytes and a buffer.
    std::optional<BoundedLine> next_line_within(std::size_t limit);

    // Appends the next line to `text` (with its "\n" when it has one), never letting `text` grow past
    // `limit` bytes, its capacity included: it grows by doubling up to `limit` and no further, so
    // what a caller holds is what it asked for. A line that does not fit is appended as far as it
    // fits, and its rest left unread.
    enum class Appended { line, past_limit, none };
    Appended append_line_within(std::string& text, std::size_t limit);

    // How many empty lines ("\n" alone) come next among the bytes already read, taken past at once; 0
    // when the next line is not empty or nothing read is waiting. Cheaper than a line at a time for a
    // stream of millions of them.
    std::size_t take_empty_lines();

    // Reads and drops everything to the end of the stream (or the stop), holding none of it: the
    // writer never fails on a closed pipe, however much it writes.
    void skip_to_end();

    void close() { fd_.reset(); }

private:
    // False once stopped, or when waiting fails.
    bool wait_for_data();
    // Refills the empty buffer; false at the end of the stream, after a read error or once stopped.
    bool fill();

    UniqueFd fd_;
    int stop_fd_ = -1;
    std::array<char, 8192> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool finished_ = false;
    bool stopped_ = false;
    std::size_t read_since_stop_ = 0;
};

// `line` without its "\n" or "\r\n".
std::string_view without_line_end(std::string_view line);

}  // namespace quib::support
