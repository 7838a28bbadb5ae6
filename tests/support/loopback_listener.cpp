/*
 * Opens a listening loopback socket on a port the system picks, and accepts one client while
 * watching a stop flag.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pelworth::test_support {

LoopbackListener listen_on_loopback() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, so bind picks a free one, and getsockname writes it back into
    // the same address for the caller.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        throw std::runtime_error("a test broker cannot listen on 127.0.0.1");
    }
    return {listener, ntohs(address.sin_port)};
}

int accept_one(int listener, const std::atomic<bool>& stopping) {
    int client = -1;
    while (!stopping && client < 0) {
        pollfd ready{listener, POLLIN, 0};
        // The 50 ms limit brings the loop back to the stop flag; a bare accept could block past
        // it.
        if (poll(&ready, 1, 50) > 0) client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return client;
}

}  // namespace pelworth::test_support
