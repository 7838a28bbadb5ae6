#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/message/message_properties.h"
#include "core/message/mqtt_message.h"

namespace pelworth {

// A message to send: the bytes exactly as given, with its QoS, retain flag and, with MQTT 5,
// its properties.
struct Publication {
    std::string topic;
    std::string payload;
    Delivery delivery{.qos = 1, .retain = false};
    MessageProperties properties;
    bool operator==(const Publication&) const = default;
};

// The longest topic that MQTT can carry.
inline constexpr std::size_t MOST_TOPIC_BYTES = 65535;

// Why no broker would take a message on `topic` (empty, too long, a NUL, a wildcard, not UTF-8,
// a control character), in words for the user; none when it can be published.
std::optional<std::string> why_topic_cannot_be_published(std::string_view topic);
// The topic quoted for a message to the user: at most 200 bytes, on one line, a NUL as \0.
std::string shown_topic(std::string_view topic);

}  // namespace pelworth
