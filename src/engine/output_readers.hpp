#pragma once
// The bodies of a run's two reader threads, and the way they are started: detached, each with its own
// 2 MiB stack, never joined. A reader ends when its pipe ends, also long after the run has answered
// (a process the engine left behind may hold the pipe open), so it owns everything it touches.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/channel.hpp"
#include "support/unique_fd.hpp"

namespace quib::engine {

// Called on the reader thread with each error-stream line as it arrives, without its line end. It may
// still be called after the run has answered, so it must own (copy) whatever it uses.
using LineCallback = std::function<void(std::string_view line)>;

// Standard output: every line with its line end, appended to one text, up to the first line that is
// not valid UTF-8 (that line and the rest are dropped). The pipe is still read to its end, so the
// engine never dies of a closed pipe. Then the pipe is closed and the text sent once.
void read_all_output(support::UniqueFd pipe, OneShotSender<std::string> sender);

// The error stream: lines without "\n" or "\r\n" (a last line without one counts), up to the first
// line that is not valid UTF-8, each handed to `on_line` (when given) as it arrives; every occurrence
// of a non-empty `secret` is replaced by "[key]" first. The pipe is drained to its end as above,
// closed, and the list sent once.
void read_output_lines(support::UniqueFd pipe, OneShotSender<std::vector<std::string>> sender,
                       LineCallback on_line = {}, std::string secret = {});

// Starts `body` on a detached thread with a 2 MiB stack. The error is the system's description.
std::expected<void, std::string> start_detached(std::move_only_function<void()> body);

}  // namespace quib::engine
