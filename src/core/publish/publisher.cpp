/*
 * Matches each acknowledgement from the connection to the callback noted for its message id, under
 * one lock. A ticket or an owner can withdraw a callback before it is taken out to be called.
 */
#include "core/publish/publisher.h"

#include <mosquitto.h>

namespace pelworth {

std::string reason_text(int reason_code) { return mosquitto_reason_string(reason_code); }

Publisher::Publisher(BrokerConnection& connection) : connection_(connection) {
    connection_.set_acknowledgement_listener(
        [this](int message_id, int reason_code) { left(message_id, reason_code); });
}

Publisher::Ticket Publisher::publish(const Publication& message, Left on_left, const void* owner) {
    std::lock_guard lock(lock_);
    // Sending under the lock makes an acknowledgement that arrives at once wait in left() until
    // its callback is noted.
    const int id = connection_.send(message);
    const Ticket ticket = next_ticket_++;
    // An id still noted belongs to a message that never left; the new one takes its place.
    if (on_left) waiting_[id] = Waiting{std::move(on_left), owner, ticket};
    return ticket;
}

void Publisher::forget(Ticket ticket) {
    std::lock_guard lock(lock_);
    std::erase_if(waiting_, [ticket](const auto& entry) { return entry.second.ticket == ticket; });
}

void Publisher::forget_all(const void* owner) {
    std::lock_guard lock(lock_);
    std::erase_if(waiting_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

void Publisher::left(int message_id, int reason_code) {
    Left told;
    {
        std::lock_guard lock(lock_);
        const auto found = waiting_.find(message_id);
        if (found == waiting_.end()) return;
        told = std::move(found->second.told);
        waiting_.erase(found);
    }
    // Called after the lock is released, so the callback may itself publish or forget. By then
    // forgetting can no longer stop it.
    told(reason_code);
}

}  // namespace pelworth
