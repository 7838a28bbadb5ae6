#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message/mqtt_message.h"
#include "core/output/console.h"
#include "core/payload/top_level_members.h"

namespace pelworth {

// What becomes of each message received, on the dispatch thread: a payload that is not UTF-8 is
// dropped unechoed; the rest is echoed as one block, read once (one that is not JSON is dropped
// after its echo), and handed as compact JSON to every handler in registration order.
class MessageDispatch {
  public:
    explicit MessageDispatch(Console& console) : console_(console) {}

    // Handlers and the failure listener are set before the first message and only read after it.
    void add_handler(MessageHandler handler);
    // Told when a handler fails on a message; the handlers after it still receive the message.
    // Without a listener the failure is not reported anywhere: the session sets one.
    void set_failure_listener(std::function<void(const std::string&)> listener);
    // Told of each message that reaches no handler (its payload is not UTF-8 or not JSON), so
    // that what counts topics counts it too: those are the topics a misbehaving device uses.
    using UnreadListener = std::function<void(
        std::string_view topic, std::optional<std::chrono::system_clock::time_point> arrival)>;
    void set_unread_listener(UnreadListener listener);

    // Without an arrival, the message arrives when its handlers take it.
    void receive(std::string_view topic, std::string_view payload, Delivery delivery = {},
                 std::optional<MessageProperties> properties = std::nullopt,
                 std::optional<std::chrono::system_clock::time_point> arrival = std::nullopt);

  private:
    Console& console_;
    std::vector<MessageHandler> handler_functions_;
    std::function<void(const std::string&)> failure_listener_;
    UnreadListener unread_listener_;
    // Reused from message to message, which arrive one at a time.
    std::string echo_;
    std::string topic_;
    std::string compact_;
    TopLevelMembers members_;
};

}  // namespace pelworth
