#pragma once

#include <cstdint>

struct mosquitto;

namespace pelworth {

// One turn of the network thread's work on a connection: wait for the socket or a wake, read what
// has come, write what is queued, keep the connection alive. The library's own loop waits before
// every packet, and for a byte on its wake pipe after every acknowledgement it queues; under a
// flood this reads packet after packet while they keep coming and waits only when none is left,
// about two system calls a message fewer. Sends from other threads call `wake`.
class ConnectionPump {
  public:
    ConnectionPump();
    ~ConnectionPump();
    ConnectionPump(const ConnectionPump&) = delete;
    ConnectionPump& operator=(const ConnectionPump&) = delete;

    // Returns the library's result: anything but success means the connection is gone.
    int serve(mosquitto* client, int timeout_ms);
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
