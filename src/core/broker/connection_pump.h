#pragma once

#include <cstdint>

struct mosquitto;

namespace pelworth {

// One turn of the network thread's work on a connection (the TCP connect, the TLS handshake,
// the CONNECT, then the traffic), unless the peer is already gone. The pump does it more cheaply
// than the library's own loop, which waits in select() before every packet and reads a byte from
// its wake pipe after every acknowledgement it queues: the pump polls the socket and a wake of its
// own, and reads packet after packet while they keep coming (or while TLS holds decrypted input),
// about two system calls a message fewer under a flood, and with no limit on the descriptor's
// number. Sends from other threads call `wake`.
class ConnectionPump {
  public:
    ConnectionPump();
    ~ConnectionPump();
    ConnectionPump(const ConnectionPump&) = delete;
    ConnectionPump& operator=(const ConnectionPump&) = delete;

    // Returns the library's result: anything but success means the connection is gone.
    int serve(mosquitto* client, bool accepted, int timeout_ms);
    // One turn without the check for a peer that is gone, for the connecting thread's handshake.
    int turn(mosquitto* client, int timeout_ms);
    // Ends a wait in `serve` from any thread, so that a queued packet leaves at once.
    void wake();
    // Called for every message the library hands over, on the thread that runs `serve`.
    void count_delivery() { ++deliveries_; }

  private:
    int read_while_delivering(mosquitto* client);
    void drain_wakes();

    // Packets read in a row before the pump looks at its wake and the keepalive again.
    static constexpr int MOST_READS_IN_A_ROW = 64;

    int wake_fd_;
    std::uint64_t deliveries_ = 0;
};

}  // namespace pelworth
