#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/message/mqtt_message.h"

namespace pelworth {

// One message as a recording keeps it: as received, before any filter or check.
struct RecordedMessage {
    std::int64_t received_at_us = 0;  // since the Unix epoch
    std::string topic;
    std::string payload;  // the bytes exactly
    Delivery delivery;
    // With MQTT 5, the message's properties as compact JSON; none when it carries none.
    std::optional<std::string> properties;
    bool operator==(const RecordedMessage&) const = default;
};

// A message received just now, as the tap hands it over.
RecordedMessage received_now(std::string_view topic, std::string_view payload, Delivery delivery,
                             const std::optional<MessageProperties>& properties);

// The message's MQTT 5 properties read back; none when it carries none, or when the file holds
// something else there (a file edited since), so that the message goes on without them.
std::optional<MessageProperties> properties_of(const RecordedMessage& message);

// What the recording says about the run that made it.
struct RecordingSession {
    std::string broker;
    std::int64_t started_at_us = 0;
    std::string program_version;
    std::string filter;
};

}  // namespace pelworth
