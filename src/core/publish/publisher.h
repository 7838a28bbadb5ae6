#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/broker/broker_connection.h"
#include "core/message/publication.h"

namespace pelworth {

// The broker's words for an acknowledgement's reason code.
std::string reason_text(int reason_code);

// Sends messages over the connection and tells each sender when its message has left: written to
// the connection (QoS 0) or acknowledged by the broker (QoS 1 and 2).
class Publisher {
  public:
    // Told once, on the network thread, with the reason code (128 or more: the broker refused).
    using Left = std::function<void(int reason_code)>;
    // Names one message for `forget`: message ids are reused, tickets never.
    using Ticket = std::uint64_t;

    // Listens to the connection: built before the first connect.
    explicit Publisher(BrokerConnection& connection);

    // From any thread. `owner` names who waits, for `forget_all`. Throws ConnectionError as the
    // connection's send.
    Ticket publish(const Publication& message, Left on_left = {}, const void* owner = nullptr);
    // No longer waits for that message, or for any that `owner` published: a message that never
    // leaves (a connection lost meanwhile) is told nothing.
    void forget(Ticket ticket);
    void forget_all(const void* owner);

    bool connected() const { return connection_.connected(); }
    MqttVersion version() const { return connection_.version(); }

  private:
    void left(int message_id, int reason_code);

    struct Waiting {
        Left told;
        const void* owner;
        Ticket ticket;
    };

    BrokerConnection& connection_;
    // Held from the send until the id is noted, so that a message that leaves at once is found.
    std::mutex lock_;
    std::unordered_map<int, Waiting> waiting_;
    Ticket next_ticket_ = 1;
};

}  // namespace pelworth
