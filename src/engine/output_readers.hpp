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

// Called on the reader thread with each error-stream line as it arrives, without its line end, as the
// engine wrote it (a line longer than the commentary holds comes as its kept start); never after the
// run has returned. What it judges, it judges on the line itself; whatever of the line it passes on
// to people goes through `key_mask` first.
using LineCallback = std::function<void(std::string_view line, const KeyMask& key_mask)>;

// Raised by the standard-output reader once the answer went past what a run holds of it, so the run
// ends the engine at once instead of waiting for it. Once raised it stays raised, and its descriptor
// stays readable.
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

// How much of its standard output a run holds, counted as the memory the text takes (its capacity,
// not only its length). A reader that would hold more stops reading there, raises `reached`, closes
// its pipe and sends nothing.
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

// What a run keeps of its error stream: the commentary (see Commentary) and the last words that had
// already left it.
struct ErrorStream {
    std::vector<std::string> lines;
    std::optional<std::string> earlier_words;
};

// The error stream: lines without "\n" or "\r\n" (a last line without one counts), up to the first
// line that is not valid UTF-8, each handed to `on_line` (when given) as it arrives with `key_mask`,
// then kept in the commentary. The stream never ends the run, however much it holds: it is drained
// to its end (or the stop, as above), the pipe closed, and what was kept sent once.
void read_output_lines(support::UniqueFd pipe, int stop_fd, OneShotSender<ErrorStream> sender,
                       LineCallback on_line = {}, KeyMask key_mask = {});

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
