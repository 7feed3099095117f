/*
 * Turns quit signals into bytes in a pipe, so that quitting can run as ordinary code outside the
 * handler.
 */
#include "platform/quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quib::platform {
namespace {

// Written only by the handler, which may do nothing but write(2) to it.
int quit_pipe_write = -1;

extern "C" void on_quit_signal(int) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char one = 1;
    (void)!::write(quit_pipe_write, &one, 1);
    errno = saved;
}

}  // namespace

std::expected<int, std::string> catch_quit_signals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // Set before the first sigaction, as a signal may arrive right after it.
    quit_pipe_write = fds[1];
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) {
        if (::sigaction(signal_number, &action, nullptr) != 0) return std::unexpected(std::string(std::strerror(errno)));
    }
    return fds[0];
}

void drain_quit_signals(int fd) {
    char bytes[64];
    // Once the pipe is empty, the non-blocking read returns -1, which ends the loop.
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace quib::platform
