#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/message/message_properties.h"
#include "core/message/mqtt_message.h"

namespace pelworth {

// Sees every message as it was received, before any check or filter, while anyone listens: a
// recording and a scenario run listen here, each with a listener of its own. Listeners come and
// go from any thread while messages flow.
class MessageTap {
  public:
    using Listener =
        std::function<void(std::string_view topic, std::string_view payload, Delivery delivery,
                           const std::optional<MessageProperties>& properties)>;
    using Ticket = int;

    // Returns the ticket that `remove` takes.
    Ticket add(Listener listener) {
        std::lock_guard lock(lock_);
        listeners_.push_back({next_ticket_, std::move(listener)});
        listening_ = true;
        return next_ticket_++;
    }
    // Once this returns, that listener is no longer being called.
    void remove(Ticket ticket) {
        std::lock_guard lock(lock_);
        std::erase_if(listeners_, [ticket](const Entry& entry) { return entry.ticket == ticket; });
        listening_ = !listeners_.empty();
    }

    // On the network thread. Costs an atomic load while nobody listens.
    void offer(std::string_view topic, std::string_view payload, Delivery delivery,
               const std::optional<MessageProperties>& properties) {
        if (!listening_.load(std::memory_order_acquire)) return;
        std::lock_guard lock(lock_);
        for (const Entry& entry : listeners_) entry.listener(topic, payload, delivery, properties);
    }

  private:
    struct Entry {
        Ticket ticket;
        Listener listener;
    };
    std::mutex lock_;
    std::vector<Entry> listeners_;
    Ticket next_ticket_ = 1;
    std::atomic<bool> listening_{false};
};

}  // namespace pelworth
