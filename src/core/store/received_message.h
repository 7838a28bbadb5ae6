#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/message/mqtt_message.h"
#include "core/payload/payload_document.h"

namespace pelworth {

// A version-4 UUID naming one accepted message.
struct MessageId {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    // The 36-character form: groups of 8, 4, 4, 4 and 12 lower-case hexadecimal digits.
    std::string text() const;
    bool operator==(const MessageId&) const = default;
};

// One kept message as the store gives it back.
struct ReceivedMessage {
    MessageId id;
    std::string topic;
    std::string payload;  // compact JSON
    // Its payload gives no text date: its row is "Malformed Message".
    bool malformed = false;
    std::chrono::system_clock::time_point arrival;
    Delivery delivery;
    // Its MQTT 5 properties as JSON text; empty when it came without any.
    std::string properties;

    // The list row; reads the date from the payload, which may be its first part only. Throws
    // PayloadError when that part ends before the date.
    std::string row() const;
};

// The date that a row shows; throws PayloadError when the document cannot give one.
const std::string& row_date(const Value& document);
// The same, read from the start of compact JSON text up to the date alone, so that a row of a huge
// message costs what its date costs; nothing when the text ends first (a part of a payload).
std::optional<std::string> leading_row_date(const std::string& compact);

// The date padded to 30 characters, the topic padded to 100, then the id.
std::string message_row(std::string_view date, std::string_view topic, const MessageId& id);

}  // namespace pelworth
