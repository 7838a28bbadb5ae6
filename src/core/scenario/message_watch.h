#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message/message_properties.h"

namespace pelworth {

// A message as a scenario sees it: stamped when the network thread handed it over.
struct SeenMessage {
    std::string topic;
    std::string payload;  // as received
    std::optional<std::string> correlation_data;
    std::chrono::steady_clock::time_point arrival;
};

// Keeps the messages that an expectation will judge, from the moment it is armed, which is
// before its trigger is sent: a reply, however fast, is never missed. Only messages on an armed
// filter are kept, so that a busy broker costs no memory between expectations.
class MessageWatch {
  public:
    using Clock = std::chrono::steady_clock;
    using Id = int;

    // From now on keeps every message on `filter` (+ and # allowed).
    Id arm(std::string filter);
    void disarm(Id id);

    // On the network thread, for every message. A retained message that the broker sends on
    // subscribing is old state, not an answer, and is not kept.
    void offer(std::string_view topic, std::string_view payload, bool retained,
               const std::optional<MessageProperties>& properties);

    // What was kept for `id` since the last take. Waits while there is none, until `until`
    // passes or `cancelled` is set. Every message stamped before a take that begins after
    // `until` is in that take.
    std::vector<SeenMessage> take(Id id, Clock::time_point until,
                                  const std::atomic<bool>& cancelled);

  private:
    struct Armed {
        Id id;
        std::string filter;
        std::vector<SeenMessage> kept;
    };
    Armed* find(Id id);

    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Armed> armed_;
    Id next_id_ = 1;
    // Most messages come while nothing is armed: they cost one load.
    std::atomic<bool> watching_{false};
};

}  // namespace pelworth
