/*
 * Keeps a list of awaited replies and holds each arriving message against it. `expect` adds an
 * entry, `offer` takes out the entries that a message answers and calls them, and `cancel` takes
 * one out by its ticket. The list changes under `lock_`, and `armed_` mirrors whether it holds
 * anything, so `offer` can return without the lock. A reply is found only if `expect` ran before
 * it arrived.
 */
#include "core/publish/reply_waiter.h"

#include <mosquitto.h>

#include <algorithm>

namespace pelworth {

namespace {

bool matches(const std::string& filter, const std::string& topic) {
    bool result = false;
    return mosquitto_topic_matches_sub(filter.c_str(), topic.c_str(), &result) ==
               MOSQ_ERR_SUCCESS &&
           result;
}

}  // namespace

bool valid_topic_filter(const std::string& filter) {
    return mosquitto_sub_topic_check(filter.c_str()) == MOSQ_ERR_SUCCESS;
}

bool has_wildcards(std::string_view topic) {
    return topic.find_first_of("+#") != std::string_view::npos;
}

int ReplyWaiter::expect(std::string topic_filter, std::optional<std::string> correlation_data,
                        const Publication& request, Matched on_reply) {
    std::lock_guard lock(lock_);
    const int ticket = next_ticket_++;
    expected_.push_back({ticket, std::move(topic_filter), std::move(correlation_data),
                         request.topic, request.payload, std::move(on_reply)});
    armed_ = true;
    return ticket;
}

void ReplyWaiter::cancel(int ticket) {
    std::lock_guard lock(lock_);
    std::erase_if(expected_, [ticket](const Expectation& e) { return e.ticket == ticket; });
    armed_ = !expected_.empty();
}

void ReplyWaiter::offer(std::string_view topic_text, std::string_view payload,
                        const std::optional<MessageProperties>& properties) {
    if (!armed_) return;
    const std::string topic(topic_text);
    const auto arrival = std::chrono::steady_clock::now();
    std::vector<Matched> told;
    {
        std::lock_guard lock(lock_);
        const auto answered = [&](const Expectation& e) {
            if (!matches(e.topic_filter, topic)) return false;
            // Both must be equal: another payload on the request's own topic can still be the
            // answer.
            if (topic == e.request_topic && payload == e.request_payload) return false;
            // Without correlation data the topic alone decides; with it, a message that has no
            // properties never matches.
            if (!e.correlation_data) return true;
            return properties && properties->correlation_data == e.correlation_data;
        };
        // No stop at the first match: one message may answer several entries.
        for (auto it = expected_.begin(); it != expected_.end();) {
            if (answered(*it)) {
                told.push_back(std::move(it->on_reply));
                it = expected_.erase(it);
            } else {
                ++it;
            }
        }
        armed_ = !expected_.empty();
    }
    // Called after the lock is released, so that a callback may itself call `expect` or `cancel`
    // without a deadlock.
    for (Matched& on_reply : told) on_reply(Reply{topic, std::string(payload), arrival});
}

}  // namespace pelworth
