/*
 * Passes messages from the thread that offers them to the one that takes them. offer copies a
 * message into the list of every armed filter it matches and wakes the waiters; take empties the
 * list of one id. lock_ guards the lists, and watching_ repeats outside the lock whether armed_
 * holds anything.
 */
#include "core/scenario/message_watch.h"

#include <algorithm>
#include <utility>

#include "core/monitor/topic_filter.h"

namespace pelworth {

namespace {

// How often a wait looks at `cancelled`.
constexpr auto CANCEL_CHECK = std::chrono::milliseconds(50);

}  // namespace

MessageWatch::Id MessageWatch::arm(std::string filter) {
    std::lock_guard lock(lock_);
    armed_.push_back({next_id_, std::move(filter), {}});
    watching_ = true;
    return next_id_++;
}

void MessageWatch::disarm(Id id) {
    std::lock_guard lock(lock_);
    std::erase_if(armed_, [id](const Armed& armed) { return armed.id == id; });
    watching_ = !armed_.empty();
}

// Call with lock_ held. The pointer may dangle once arm or disarm changes armed_, so take looks it
// up again after each wait.
MessageWatch::Armed* MessageWatch::find(Id id) {
    const auto found =
        std::find_if(armed_.begin(), armed_.end(), [id](const Armed& a) { return a.id == id; });
    return found == armed_.end() ? nullptr : &*found;
}

void MessageWatch::offer(std::string_view topic, std::string_view payload, bool retained,
                         const std::optional<MessageProperties>& properties) {
    if (retained || !watching_.load(std::memory_order_acquire)) return;
    bool kept = false;
    {
        std::lock_guard lock(lock_);
        // Stamped under the lock, so that a take after a moment sees all stamped before it.
        const Clock::time_point arrival = Clock::now();
        for (Armed& armed : armed_) {
            if (!topic_matches(armed.filter, topic)) continue;
            armed.kept.push_back({std::string(topic), std::string(payload),
                                  properties ? properties->correlation_data : std::nullopt,
                                  arrival});
            kept = true;
        }
    }
    // Wakes all, because waiters for different ids share one condition variable.
    if (kept) arrived_.notify_all();
}

std::vector<SeenMessage> MessageWatch::take(Id id, Clock::time_point until,
                                            const std::atomic<bool>& cancelled) {
    std::unique_lock lock(lock_);
    for (;;) {
        Armed* armed = find(id);
        if (armed == nullptr) return {};
        // Looked at before the deadline, so messages already kept are returned even when `until`
        // has passed.
        if (!armed->kept.empty()) return std::exchange(armed->kept, {});
        const Clock::time_point now = Clock::now();
        if (now >= until || cancelled) return {};
        // Setting `cancelled` wakes nobody, hence the short waits.
        arrived_.wait_until(lock, std::min(until, now + CANCEL_CHECK));
    }
}

}  // namespace pelworth
