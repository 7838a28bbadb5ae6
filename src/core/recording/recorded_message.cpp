/*
 * Turns a message just received into its recorded form, with the properties as JSON text, and
 * reads those properties back.
 */
#include "core/recording/recorded_message.h"

#include "core/common/error.h"
#include "core/payload/payload_document.h"

namespace pelworth {

RecordedMessage received_now(std::string_view topic, std::string_view payload, Delivery delivery,
                             const std::optional<MessageProperties>& properties) {
    RecordedMessage message;
    // The wall clock, not the steady one: a recording's times must still mean something in a later
    // run.
    message.received_at_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    message.topic = topic;
    message.payload = payload;
    message.delivery = delivery;
    if (properties) message.properties = compact_json(properties_value(*properties));
    return message;
}

std::optional<MessageProperties> properties_of(const RecordedMessage& message) {
    if (!message.properties) return std::nullopt;
    // Covers both steps: text that doesn't parse, and JSON that doesn't convert to properties.
    try {
        return properties_from(parse_document(*message.properties));
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace pelworth
