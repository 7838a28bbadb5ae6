#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mqtt_client.h"
#include "received_message.h"

namespace pelworth {

// Decides which messages the list shows and keeps them: the network thread hands each message
// in, the GUI thread takes the rows that wait for the list. Everything here is under one lock, the
// intake lock; kept messages never move, so rows and the latest message can point at them.
class MessageIntake {
  public:
    // What became of one message.
    struct Outcome {
        const ReceivedMessage* kept = nullptr;  // null when the filter or a pause dropped it
        std::optional<std::string> malformed;   // why its row is "Malformed Message"
    };

    explicit MessageIntake(std::string filter);

    // On the network thread. A message that passes the filter is kept and its row waits for the
    // list.
    Outcome accept(const MqttMessage& message);
    // The rows that arrived since the last call, oldest first.
    std::vector<const ReceivedMessage*> take_pending();
    const ReceivedMessage* latest() const;
    // Forgets every kept message; the caller lets go of its pointers first.
    void clear();
    // While paused, every message is dropped.
    void set_paused(bool paused);

    void set_filter(std::string filter);
    std::string filter() const;

  private:
    // A fresh random version-4 UUID; under the lock, so the generator needs no other guard.
    MessageId next_id();

    mutable std::mutex lock_;
    std::string filter_;
    bool paused_ = false;
    std::deque<ReceivedMessage> messages_;
    std::vector<const ReceivedMessage*> pending_;
    const ReceivedMessage* latest_ = nullptr;
    std::mt19937_64 ids_;
};

}  // namespace pelworth
