/*
 * Parses a message's payload on first demand and caches the document.
 */
#include "core/message/mqtt_message.h"

namespace pelworth {

const Value& MqttMessage::document() const {
    if (!parsed_) parsed_.emplace(parse_document(payload));
    return *parsed_;
}

}  // namespace pelworth
