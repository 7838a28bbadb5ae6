#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/broker/broker_connection.h"
#include "core/broker/publication.h"

namespace pelworth {

// Sends messages over the connection and tells the sender when the broker has acknowledged one
// sent with QoS 1 or 2.
// The broker's words for an acknowledgement's reason code.
std::string reason_text(int reason_code);

class Publisher {
  public:
    // Told once, on the network thread, with the broker's reason code (128 or more refuses).
    using Acknowledged = std::function<void(int reason_code)>;

    // Listens to the connection's acknowledgements: built before the first connect.
    explicit Publisher(BrokerConnection& connection);

    // From any thread. Returns the message's id; throws ConnectionError as the connection's send.
    // `owner` names who waits, for `forget_all`.
    int publish(const Publication& message, Acknowledged on_acknowledged = {},
                const void* owner = nullptr);
    // No longer waits for the acknowledgement of the message with this id.
    void forget(int message_id);
    // Nor for any of those that `owner` published.
    void forget_all(const void* owner);

    // Messages of any sender that have left: written to the connection (QoS 0) or acknowledged
    // (QoS 1 and 2). A sender that compares it with what it sent knows how many still wait in
    // the library's queue, which nothing else bounds.
    std::uint64_t completed() const { return completed_; }
    bool connected() const { return connection_.connected(); }

  private:
    void acknowledged(int message_id, int reason_code);

    BrokerConnection& connection_;
    // Held from the send until the id is noted, so that an acknowledgement that comes at once
    // finds it.
    std::mutex lock_;
    struct Waiting {
        Acknowledged told;
        const void* owner;
    };
    std::unordered_map<int, Waiting> waiting_;
    std::atomic<std::uint64_t> completed_{0};
};

}  // namespace pelworth
