#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/payload/payload_document.h"

namespace pelworth {

struct UserProperty {
    std::string name;
    std::string value;
    bool operator==(const UserProperty&) const = default;
};

// The MQTT 5 properties of a message that a tester reads and sets. Correlation data is bytes.
struct MessageProperties {
    std::optional<std::string> content_type;
    std::optional<int> payload_format;  // 0: unspecified bytes, 1: UTF-8 text
    std::optional<std::string> response_topic;
    std::optional<std::string> correlation_data;
    std::optional<std::uint32_t> message_expiry_s;
    std::vector<UserProperty> user_properties;

    bool empty() const { return *this == MessageProperties{}; }
    bool operator==(const MessageProperties&) const = default;
};

// The properties as a JSON object: what a message library and the store keep. Correlation data
// that is not UTF-8 is kept as "correlation_data_hex".
Value properties_value(const MessageProperties& properties);
// Throws PayloadError naming the member that is not what it should be.
MessageProperties properties_from(const Value& value);

// The status area's lines for the properties, after a heading; keys padded as members are.
std::string properties_lines(const MessageProperties& properties);

}  // namespace pelworth
