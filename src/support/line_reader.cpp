#include "support/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quib::support {

std::optional<std::string> LineReader::next_line() {
    std::string line;
    for (;;) {
        if (start_ < end_) {
            const char* begin = buffer_.data() + start_;
            const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
            if (newline) {
                const auto length = static_cast<std::size_t>(newline - begin) + 1;
                line.append(begin, length);
                start_ += length;
                return line;
            }
            line.append(begin, end_ - start_);
            start_ = end_ = 0;
        }
        if (finished_ || !fd_) break;
        if (stop_fd_ >= 0 && !wait_for_data()) {
            finished_ = true;
            break;
        }
        const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            finished_ = true;
            break;
        }
        start_ = 0;
        end_ = static_cast<std::size_t>(n);
    }
    if (line.empty()) return std::nullopt;
    return line;
}

bool LineReader::wait_for_data() const {
    pollfd watched[2] = {{stop_fd_, POLLIN, 0}, {fd_.get(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        // Asked first: a leftover that keeps writing must not keep a stopped reader going.
        if (watched[0].revents != 0) return false;
        if (watched[1].revents != 0) return true;   // data, the end of the stream or an error to read
    }
}

std::string_view without_line_end(std::string_view line) {
    if (!line.ends_with('\n')) return line;   // a last line without an end keeps even a "\r"
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace quib::support
