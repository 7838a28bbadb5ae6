#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/message/message_properties.h"
#include "core/payload/payload_document.h"

namespace pelworth {

// How a message came: its QoS, and whether the broker sent it as the topic's retained message.
struct Delivery {
    int qos = 0;
    bool retain = false;
    bool operator==(const Delivery&) const = default;
};

// One message as the handlers see it: the topic and the payload as compact JSON text.
class MqttMessage {
  public:
    MqttMessage(std::string topic, std::string payload)
        : topic(std::move(topic)), payload(std::move(payload)) {}

    // The payload as a document, parsed when first asked for, so that handlers share one parse.
    const Value& document() const;
    // Whether the document has been parsed already.
    bool has_document() const { return parsed_.has_value(); }
    // The payload's top-level members, when the dispatch took them down while it read the
    // payload, lent for the length of one dispatch; else null.
    const TopLevelMembers* members() const { return members_; }
    void lend_members(const TopLevelMembers* members) { members_ = members; }

    std::string topic;
    std::string payload;
    Delivery delivery;
    // With MQTT 5, those that the message carries; none when it carries none.
    std::optional<MessageProperties> properties;
    // When it arrived, for a message read back from a recording; none: it arrives now.
    std::optional<std::chrono::system_clock::time_point> arrival;

  private:
    mutable std::optional<Value> parsed_;
    const TopLevelMembers* members_ = nullptr;
};

// Called on the dispatch thread for every message, in the order of registration.
using MessageHandler = std::function<void(const MqttMessage&)>;

// Where handlers are registered: the broker client, seen from what only registers with it (the
// log), which then needs nothing of the client but this.
class HandlerRegistry {
  public:
    virtual void add_handler(MessageHandler handler) = 0;

  protected:
    ~HandlerRegistry() = default;
};

}  // namespace pelworth
