#pragma once

#include <string>

#include "core/broker/message_properties.h"
#include "core/broker/mqtt_message.h"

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

}  // namespace pelworth
