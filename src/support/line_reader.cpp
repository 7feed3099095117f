#include "support/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace quib::support {

std::optional<std::string> LineReader::next_line() {
    auto line = next_line_within(std::numeric_limits<std::size_t>::max());
    if (!line) return std::nullopt;
    return std::move(line->text);
}

std::optional<BoundedLine> LineReader::next_line_within(std::size_t limit) {
    BoundedLine line;
    for (;;) {
        if (start_ < end_) {
            const char* begin = buffer_.data() + start_;
            const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
            const auto length = newline ? static_cast<std::size_t>(newline - begin) + 1 : end_ - start_;
            const auto room = limit - line.text.size();
            if (length > room) {
                // The part past the limit stays in the buffer and the pipe, unread.
                line.text.append(begin, room);
                start_ += room;
                line.whole = false;
                return line;
            }
            line.text.append(begin, length);
            start_ += length;
            if (newline) return line;
        }
        if (!fill()) break;
    }
    if (line.text.empty()) return std::nullopt;
    return line;
}

LineReader::Appended LineReader::append_line_within(std::string& text, std::size_t limit) {
    const auto before = text.size();
    for (;;) {
        if (start_ < end_) {
            const char* begin = buffer_.data() + start_;
            const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
            const auto length = newline ? static_cast<std::size_t>(newline - begin) + 1 : end_ - start_;
            const auto room = limit - text.size();
            const auto taken = std::min(length, room);
            if (text.size() + taken > text.capacity()) {
                // Made anew rather than reserved: a string asked to reserve less than twice what it
                // has takes twice all the same, which could pass the limit.
                std::string grown;
                grown.reserve(std::min(limit, std::max(text.size() + taken, 2 * text.capacity())));
                grown.append(text);
                text.swap(grown);
            }
            text.append(begin, taken);
            start_ += taken;
            if (length > room) return Appended::past_limit;
            if (newline) return Appended::line;
        }
        if (!fill()) break;
    }
    return text.size() > before ? Appended::line : Appended::none;
}

std::size_t LineReader::take_empty_lines() {
    const auto from = start_;
    while (start_ < end_ && buffer_[start_] == '\n') ++start_;
    return start_ - from;
}

void LineReader::skip_to_end() {
    start_ = end_ = 0;
    while (fill()) start_ = end_ = 0;
}

bool LineReader::fill() {
    for (;;) {
        if (finished_ || !fd_) return false;
        if (stop_fd_ >= 0 && !wait_for_data()) {
            finished_ = true;
            return false;
        }
        const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            finished_ = true;
            return false;
        }
        start_ = 0;
        end_ = static_cast<std::size_t>(n);
        if (stopped_) read_since_stop_ += end_;
        return true;
    }
}

// What a stopped reader still takes of what the pipe already holds: an answer written before the
// engine ended is never lost to a stop that came while its reader waited for a turn, and a leftover
// that keeps writing cannot keep a stopped reader going.
constexpr std::size_t kTakenAfterStop = std::size_t{1} << 20;

bool LineReader::wait_for_data() {
    pollfd watched[2] = {{stop_fd_, POLLIN, 0}, {fd_.get(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, stopped_ ? 0 : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (watched[0].revents != 0) stopped_ = true;
        const bool readable = watched[1].revents != 0;   // data, the end of the stream or an error to read
        if (stopped_) return readable && read_since_stop_ < kTakenAfterStop;
        if (readable) return true;
    }
}

std::string_view without_line_end(std::string_view line) {
    if (!line.ends_with('\n')) return line;   // a last line without an end keeps even a "\r"
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace quib::support
