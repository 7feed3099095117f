#pragma once
// The signals that end the launcher as its Quit does: SIGTERM (a session ending, a plain kill),
// SIGINT (Ctrl+C in a terminal), SIGHUP (the terminal gone), SIGQUIT and SIGUSR1. Without a handler
// each of them would end the process on the spot and leave its engine runs and the model watch's
// child behind.

#include <expected>
#include <string>

namespace quib::platform {

// Catches the quit signals from now on: each one that arrives puts a byte into a pipe whose read end
// is returned (non-blocking, close-on-exec), for the main loop to watch. Called once per process.
std::expected<int, std::string> catch_quit_signals();

// Empties that pipe after it became readable.
void drain_quit_signals(int fd);

}  // namespace quib::platform
