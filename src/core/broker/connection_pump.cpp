#include "core/broker/connection_pump.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pelworth {

namespace {

// Messages that came in one TLS record wait in the TLS library once the first is read, where
// `poll` does not see them.
bool has_decrypted_input(mosquitto* client) {
    const auto* tls = static_cast<const SSL*>(mosquitto_ssl_get(client));
    return tls != nullptr && SSL_pending(tls) > 0;
}

// The library takes a TLS handshake that fails on a dead socket for one that is not ready yet,
// and its loop would turn at once for ever, neither connecting nor failing.
bool peer_gone(int socket) {
    char byte = 0;
    const ssize_t got = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

ConnectionPump::ConnectionPump() : wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ConnectionPump::~ConnectionPump() {
    if (wake_fd_ >= 0) close(wake_fd_);
}

void ConnectionPump::wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0) {
        // The counter is full, so a wake is pending anyway.
    }
}

void ConnectionPump::drain_wakes() {
    std::uint64_t count = 0;
    if (read(wake_fd_, &count, sizeof count) < 0) {
        // Nothing to drain: an earlier turn took it.
    }
}

int ConnectionPump::serve(mosquitto* client, bool accepted, int timeout_ms) {
    const int socket = mosquitto_socket(client);
    if (!accepted && socket >= 0 && peer_gone(socket)) return MOSQ_ERR_CONN_LOST;
    if (socket < 0) return accepted ? MOSQ_ERR_NO_CONN : mosquitto_loop(client, timeout_ms, 1);
    return turn(client, timeout_ms);
}

// The library's own loop waits in select(), which refuses a descriptor above 1023: a fleet of
// devices, a connection each, has thousands. So every turn with a socket polls.
int ConnectionPump::turn(mosquitto* client, int timeout_ms) {
    const int socket = mosquitto_socket(client);
    if (socket < 0) return mosquitto_loop(client, timeout_ms, 1);
    const bool decrypted = has_decrypted_input(client);
    const short want = POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0);
    pollfd watched[2] = {{socket, want, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = poll(watched, wake_fd_ >= 0 ? 2 : 1, decrypted ? 0 : timeout_ms);
    if (ready < 0 && errno != EINTR) return MOSQ_ERR_ERRNO;
    if (ready > 0 && wake_fd_ >= 0 && watched[1].revents != 0) drain_wakes();
    if (decrypted || (ready > 0 && (watched[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0)) {
        const int rc = read_while_delivering(client);
        if (rc != MOSQ_ERR_SUCCESS) return rc;
    }
    if (ready > 0 && mosquitto_want_write(client)) {
        const int rc = mosquitto_loop_write(client, 1);
        if (rc != MOSQ_ERR_SUCCESS) return rc;
    }
    return mosquitto_loop_misc(client);
}

// The library reads one packet a call and says nothing of whether more wait: a call that
// delivered a message is taken as a sign that more follow. The one that finds nothing costs a
// single read. An acknowledgement leaves after each message, as the broker sends only a few
// unacknowledged ones at a time.
int ConnectionPump::read_while_delivering(mosquitto* client) {
    for (int reads = 0; reads < MOST_READS_IN_A_ROW; ++reads) {
        const std::uint64_t before = deliveries_;
        int rc = mosquitto_loop_read(client, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(client))
            rc = mosquitto_loop_write(client, 1);
        if (rc != MOSQ_ERR_SUCCESS) return rc;
        if (deliveries_ == before && !has_decrypted_input(client)) break;
    }
    return MOSQ_ERR_SUCCESS;
}

}  // namespace pelworth
