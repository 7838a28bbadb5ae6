#pragma once

#include <atomic>

namespace pelworth::test_support {

// A listening socket on 127.0.0.1 and a free port, for brokers that the tests play themselves.
struct LoopbackListener {
    int socket;
    int port;
};
// Throws when no socket can listen.
LoopbackListener listen_on_loopback();

// The first client to connect, or -1 once `stopping` is set first.
int accept_one(int listener, const std::atomic<bool>& stopping);

}  // namespace pelworth::test_support
