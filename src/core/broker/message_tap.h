#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/message/message_properties.h"
#include "core/message/mqtt_message.h"

namespace pelworth {

// Sees every message as it was received, before any check or filter, while a listener is set: a
// recording listens here. Set and cleared from any thread while messages flow.
class MessageTap {
  public:
    using Listener =
        std::function<void(std::string_view topic, std::string_view payload, Delivery delivery,
                           const std::optional<MessageProperties>& properties)>;

    // Once `set` or `clear` returns, the previous listener is no longer being called.
    void set(Listener listener) {
        std::lock_guard lock(lock_);
        listener_ = std::move(listener);
        listening_ = static_cast<bool>(listener_);
    }
    void clear() { set({}); }

    // On the network thread. Costs an atomic load while nobody listens.
    void offer(std::string_view topic, std::string_view payload, Delivery delivery,
               const std::optional<MessageProperties>& properties) {
        if (!listening_.load(std::memory_order_acquire)) return;
        std::lock_guard lock(lock_);
        if (listener_) listener_(topic, payload, delivery, properties);
    }

  private:
    std::mutex lock_;
    Listener listener_;
    std::atomic<bool> listening_{false};
};

}  // namespace pelworth
