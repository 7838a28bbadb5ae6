/*
 * Pairs each acknowledgement from the connection with the callback stored under its message id,
 * and drops the callback once it is used or forgotten.
 */
#include "core/broker/publisher.h"

#include <mosquitto.h>

namespace pelworth {

Publisher::Publisher(BrokerConnection& connection) : connection_(connection) {
    connection_.set_acknowledgement_listener(
        [this](int message_id, int reason_code) { acknowledged(message_id, reason_code); });
}

std::string reason_text(int reason_code) { return mosquitto_reason_string(reason_code); }

int Publisher::publish(const Publication& message, Acknowledged on_acknowledged,
                       const void* owner) {
    std::lock_guard lock(lock_);
    const int id = connection_.send(message);
    // QoS 0 gets no answer from the broker, so its callback is not kept.
    if (message.delivery.qos > 0 && on_acknowledged)
        waiting_[id] = Waiting{std::move(on_acknowledged), owner};
    return id;
}

void Publisher::forget_all(const void* owner) {
    std::lock_guard lock(lock_);
    std::erase_if(waiting_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

void Publisher::forget(int message_id) {
    std::lock_guard lock(lock_);
    waiting_.erase(message_id);
}

void Publisher::acknowledged(int message_id, int reason_code) {
    // Counted before the lookup, so messages without a waiting callback count too.
    ++completed_;
    Acknowledged told;
    {
        std::lock_guard lock(lock_);
        const auto found = waiting_.find(message_id);
        if (found == waiting_.end()) return;
        told = std::move(found->second.told);
        waiting_.erase(found);
    }
    // Called after the lock is released, so the callback may itself publish or forget without
    // deadlock.
    told(reason_code);
}

}  // namespace pelworth
