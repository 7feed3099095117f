#pragma once
// A listening TCP socket on a free port of 127.0.0.1, for the tests' own small servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quib::test {

struct LoopbackListener {
    int fd = -1;             // -1 when no socket could be had
    std::uint16_t port = 0;
};

// `backlog` connections wait in the queue until they are taken (or the socket is closed).
inline LoopbackListener listen_on_loopback(int backlog) {
    LoopbackListener listener;
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd, backlog) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener.fd >= 0) ::close(listener.fd);
        return {};
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

}  // namespace quib::test
