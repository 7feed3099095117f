#pragma once
// The bodies of a run's two reader threads, and the threads themselves: each with its own 2 MiB stack
// and a stop signal the run raises once it has what it will get. A process the engine left behind may
// hold a pipe open long after the run has answered, so a reader does not wait for the end of its pipe
// alone: the run stops it and joins it, and its pipe end is closed before the run returns.

#include <pthread.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/channel.hpp"
#include "engine/key_mask.hpp"
#include "support/unique_fd.hpp"

namespace quib::engine {

// Called on the reader thread with each error-stream line as it arrives, without its line end; never
// after the run has returned.
using LineCallback = std::function<void(std::string_view line)>;

// Raised by a reader whose stream went past what a run keeps of it, so the run ends the engine at
// once instead of waiting for it. Once raised it stays raised, and its descriptor stays readable.
class CapReached {
public:
    // The error is the system's description of why the signal could not be made.
    static std::expected<CapReached, std::string> make();

    void raise() const;
    bool raised() const;
    int fd() const { return event_.get(); }

private:
    CapReached() = default;
    support::UniqueFd event_;
};

// How much of one stream a run keeps: bytes as read, line ends included. A reader that would keep
// more stops reading there, raises `reached`, closes its pipe and sends what it kept before that line.
struct OutputCap {
    std::size_t bytes = 0;
    const CapReached* reached = nullptr;
};

// Standard output: every line with its line end, appended to one text, up to the first line that is
// not valid UTF-8 (that line and the rest are dropped). The pipe is still read to its end, so the
// engine never dies of a closed pipe. The reading ends at the end of the pipe or once `stop_fd` is
// readable; then the pipe is closed and the text read so far sent once. Past `cap` it ends as the
// cap says.
void read_all_output(support::UniqueFd pipe, int stop_fd, OneShotSender<std::string> sender, OutputCap cap);

// The error stream: lines without "\n" or "\r\n" (a last line without one counts), up to the first
// line that is not valid UTF-8, each handed to `on_line` (when given) as it arrives; the key is hidden
// by `key_mask` in each line first. The pipe is drained and the reading stopped as above, the pipe
// closed, and the list read so far sent once. Past `cap` it ends as the cap says.
void read_output_lines(support::UniqueFd pipe, int stop_fd, OneShotSender<std::vector<std::string>> sender,
                       OutputCap cap, LineCallback on_line = {}, KeyMask key_mask = {});

// A thread running one reader body, which is given the descriptor of the thread's stop signal.
// Going away stops and joins it, so nothing the body owns outlives its ReaderThread.
class ReaderThread {
public:
    using Body = std::move_only_function<void(int stop_fd)>;

    // The error is the system's description of why the thread could not be started.
    static std::expected<ReaderThread, std::string> start(Body body);

    ReaderThread(ReaderThread&& other) noexcept;
    ReaderThread& operator=(ReaderThread&& other) noexcept;
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;
    ~ReaderThread();

    // Raises the stop signal: the body ends at its next wait for data.
    void stop();
    // Waits for the body to end. Once it has, further calls return at once.
    void join();

private:
    ReaderThread() = default;
    void finish();

    support::UniqueFd stop_;
    std::optional<pthread_t> thread_;
};

}  // namespace quib::engine
