#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message/message_properties.h"
#include "core/message/publication.h"

namespace pelworth {

struct Reply {
    std::string topic;
    std::string payload;  // the bytes as received
    std::chrono::steady_clock::time_point arrival;
};

// Whether the text is a topic filter that a subscription could name (wildcards allowed).
bool valid_topic_filter(const std::string& filter);
bool has_wildcards(std::string_view topic);

// Watches every message received for the answer to a request: the first on a topic (wildcards
// allowed) that carries the request's correlation data, when it set any. The request itself,
// which comes back through the subscription to every topic, is not its own answer.
class ReplyWaiter {
  public:
    // Told once, on the network thread.
    using Matched = std::function<void(Reply reply)>;

    // Returns a ticket for `cancel`.
    int expect(std::string topic_filter, std::optional<std::string> correlation_data,
               const Publication& request, Matched on_reply);
    void cancel(int ticket);
    // On the network thread, for every message received, before anything else sees it.
    void offer(std::string_view topic, std::string_view payload,
               const std::optional<MessageProperties>& properties);

  private:
    struct Expectation {
        int ticket;
        std::string topic_filter;
        std::optional<std::string> correlation_data;
        std::string request_topic;
        std::string request_payload;
        Matched on_reply;
    };

    // Most messages come while nobody waits: they cost one load.
    std::atomic<bool> armed_{false};
    std::mutex lock_;
    std::vector<Expectation> expected_;
    int next_ticket_ = 1;
};

}  // namespace pelworth
