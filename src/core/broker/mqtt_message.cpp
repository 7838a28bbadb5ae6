/*
 * Parses the payload on first request and keeps the result for later calls.
 */
#include "core/broker/mqtt_message.h"

namespace pelworth {

const Value& MqttMessage::document() const {
    if (document_ == nullptr) document_ = &parsed_.emplace(parse_document(payload));
    return *document_;
}

}  // namespace pelworth
