#include "engine/output_readers.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/commentary.hpp"
#include "support/line_reader.hpp"
#include "support/utf8.hpp"

namespace quib::engine {
namespace {

constexpr std::size_t kReaderStack = std::size_t{2} << 20;
// How much of an overlong error line is read at a time on the way to its end.
constexpr std::size_t kLongLinePiece = std::size_t{64} << 10;

struct Started {
    ReaderThread::Body body;
    int stop_fd;
};

void* run_body(void* raw) {
    std::unique_ptr<Started> started(static_cast<Started*>(raw));
    try {
        started->body(started->stop_fd);
    } catch (...) {
        // Out of memory while holding a huge output: the text is lost and the run sees nothing arrive.
    }
    return nullptr;
}

}  // namespace

std::expected<CapReached, std::string> CapReached::make() {
    CapReached cap;
    cap.event_ = support::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cap.event_) return std::unexpected(std::string(std::strerror(errno)));
    return cap;
}

void CapReached::raise() const {
    const std::uint64_t one = 1;
    // Nobody reads the counter, so the signal stays raised.
    (void)!::write(event_.get(), &one, sizeof one);
}

bool CapReached::raised() const {
    pollfd p{event_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void read_all_output(support::UniqueFd pipe, int stop_fd, OneShotSender<std::string> sender, OutputCap cap) {
    support::LineReader reader(std::move(pipe), stop_fd);
    std::string text;
    for (;;) {
        const auto before = text.size();
        const auto appended = reader.append_line_within(text, cap.bytes);
        if (appended == support::LineReader::Appended::none) break;
        if (appended == support::LineReader::Appended::past_limit) {
            // No answer can come of it: it is let go at once rather than held until the run ends.
            std::string().swap(text);
            if (cap.reached) cap.reached->raise();
            break;
        }
        if (!support::is_valid_utf8(std::string_view(text).substr(before))) {
            text.resize(before);
            reader.skip_to_end();   // drained and discarded
            break;
        }
    }
    reader.close();
    sender.send(std::move(text));
}

void read_output_lines(support::UniqueFd pipe, int stop_fd, OneShotSender<ErrorStream> sender, LineCallback on_line,
                       KeyMask key_mask) {
    support::LineReader reader(std::move(pipe), stop_fd);
    Commentary commentary;
    for (;;) {
        // A flood of empty lines is taken a buffer at a time.
        if (const auto empty = reader.take_empty_lines(); empty > 0) {
            if (on_line) {
                for (std::size_t i = 0; i < empty; ++i) on_line(std::string_view(), key_mask);
            }
            commentary.add_empty(empty);
            continue;
        }
        // Room for the longest line the commentary keeps and its line end.
        auto raw = reader.next_line_within(kCommentaryBytes + 2);
        if (!raw) break;
        std::string line = std::move(raw->text);
        bool well_formed = true;
        if (raw->whole) {
            line.resize(support::without_line_end(line).size());
            well_formed = support::is_valid_utf8(line);
        } else {
            // Longer than anything kept: its start stays, the rest is read piece by piece, checked and
            // dropped.
            support::Utf8Check check;
            check.add(line);
            for (;;) {
                const auto rest = reader.next_line_within(kLongLinePiece);
                if (!rest) break;
                check.add(rest->text);
                if (rest->whole) break;
            }
            well_formed = check.finish();
        }
        if (!well_formed) {
            reader.skip_to_end();
            break;
        }
        if (line.size() > kCommentaryBytes) line.resize(whole_characters_within(line, kCommentaryBytes).size());
        if (on_line) on_line(line, key_mask);
        commentary.add(std::move(line));
    }
    reader.close();
    sender.send(ErrorStream{commentary.take(), commentary.take_earlier_words()});
}

std::expected<ReaderThread, std::string> ReaderThread::start(Body body) {
    ReaderThread reader;
    reader.stop_ = support::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!reader.stop_) return std::unexpected(std::string(std::strerror(errno)));

    pthread_attr_t attributes;
    if (int rc = pthread_attr_init(&attributes); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    pthread_attr_setstacksize(&attributes, kReaderStack);
    auto started = std::make_unique<Started>(Started{std::move(body), reader.stop_.get()});
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, run_body, started.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    started.release();   // the thread's now
    reader.thread_ = thread;
    return reader;
}

ReaderThread::ReaderThread(ReaderThread&& other) noexcept
    : stop_(std::move(other.stop_)), thread_(std::exchange(other.thread_, std::nullopt)) {}

ReaderThread& ReaderThread::operator=(ReaderThread&& other) noexcept {
    if (this != &other) {
        finish();
        stop_ = std::move(other.stop_);
        thread_ = std::exchange(other.thread_, std::nullopt);
    }
    return *this;
}

ReaderThread::~ReaderThread() { finish(); }

void ReaderThread::finish() {
    stop();
    join();
    stop_.reset();   // only now: the body watched it to the end
}

void ReaderThread::stop() {
    if (!stop_) return;
    const std::uint64_t one = 1;
    // Nobody reads the counter, so the signal stays raised.
    (void)!::write(stop_.get(), &one, sizeof one);
}

void ReaderThread::join() {
    if (!thread_) return;
    (void)pthread_join(*thread_, nullptr);
    thread_.reset();
}

}  // namespace quib::engine
