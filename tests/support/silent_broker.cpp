/*
 * Plays the broker's side of one MQTT connection on a background thread. The constructor opens the
 * listening socket and starts the thread; serve() then reads packet after packet, answers connect,
 * subscribe and ping packets, and only counts publishes. The stop flag and the counter are atomic
 * because the test's thread shares them with serve().
 */
#include "support/silent_broker.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/loopback_listener.h"

namespace pelworth::test_support {

namespace {

constexpr unsigned char CONNECT = 0x10;
constexpr unsigned char PUBLISH = 0x30;
constexpr unsigned char SUBSCRIBE = 0x80;
constexpr unsigned char PINGREQ = 0xC0;

// Reads exactly `length` bytes, or gives up when the client goes or the broker stops.
bool read_exactly(int socket, unsigned char* out, std::size_t length,
                  const std::atomic<bool>& stopping) {
    while (length > 0) {
        pollfd ready{socket, POLLIN, 0};
        if (stopping) return false;
        // The 50 ms limit brings the loop back to the stop flag while the client is silent.
        if (poll(&ready, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(socket, out, length, 0);
        if (got <= 0) return false;
        out += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

void send_all(int socket, const std::string& bytes) {
    ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace

SilentBroker::SilentBroker() {
    const LoopbackListener listener = listen_on_loopback();
    listener_ = listener.socket;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
}

SilentBroker::~SilentBroker() {
    // The thread uses the listener until it ends, so it is joined before the socket is closed.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void SilentBroker::serve() {
    const int client = accept_one(listener_, stopping_);
    unsigned char header = 0;
    while (client >= 0 && read_exactly(client, &header, 1, stopping_)) {
        std::size_t remaining = 0;
        unsigned char digit = 0;
        for (int shift = 0; read_exactly(client, &digit, 1, stopping_); shift += 7) {
            // Seven bits a byte, lowest first, until a byte lacks the top bit: 0xC1 0x02 gives 65
            // + (2 << 7) = 321.
            remaining |= static_cast<std::size_t>(digit & 0x7F) << shift;
            if ((digit & 0x80) == 0) break;
        }
        std::string body(remaining, '\0');
        if (!read_exactly(client, reinterpret_cast<unsigned char*>(body.data()), remaining,
                          stopping_))
            break;
        // The low four bits are flags: a QoS 1 publish can arrive as 0x32.
        const unsigned char type = header & 0xF0;
        if (type == CONNECT) send_all(client, std::string("\x20\x02\x00\x00", 4));
        // The answer repeats the packet id, the first two bytes of the body, and grants QoS 1.
        if (type == SUBSCRIBE)
            send_all(client, std::string("\x90\x03", 2) + body.substr(0, 2) + '\x01');
        if (type == PINGREQ) send_all(client, std::string("\xD0\x00", 2));
        if (type == PUBLISH) ++published_;
    }
    if (client >= 0) ::close(client);
}

}  // namespace pelworth::test_support
