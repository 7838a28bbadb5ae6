#include "core/broker/message_dispatch.h"

#include "core/error.h"
#include "core/payload/control_text.h"
#include "core/payload/payload_document.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

constexpr std::string_view ECHO_RULE = "------------------------";

}  // namespace

void MessageDispatch::add_handler(MessageHandler handler) {
    handler_functions_.push_back(std::move(handler));
}

void MessageDispatch::set_failure_listener(std::function<void(const std::string&)> listener) {
    failure_listener_ = std::move(listener);
}

void MessageDispatch::receive(std::string topic, std::string_view payload, Delivery delivery,
                              std::optional<MessageProperties> properties) {
    if (utf8::first_invalid_byte(payload)) return;
    std::string echo;
    echo.reserve(payload.size() + topic.size() + 48);
    if (stdout_is_terminal()) {
        echo.append("RECEIVED: ").append(escape_controls(payload, ControlEscapes::terminal));
        echo.append("\nTOPIC: ").append(escape_controls(topic, ControlEscapes::terminal));
    } else {
        echo.append("RECEIVED: ").append(payload).append("\nTOPIC: ").append(topic);
    }
    echo.append("\n").append(ECHO_RULE).append("\n");
    console_.echo(echo);

    Value document;
    try {
        document = parse_document(payload, Encoding::valid_utf8);
    } catch (const PayloadError&) {
        return;
    }
    MqttMessage message(std::move(topic), compact_json(document), &document);
    message.delivery = delivery;
    message.properties = std::move(properties);
    for (const MessageHandler& handler : handler_functions_) {
        try {
            handler(message);
        } catch (const std::exception& e) {
            if (failure_listener_)
                failure_listener_("A handler failed on the message on topic " + message.topic +
                                  ": " + e.what());
        }
    }
}

}  // namespace pelworth
