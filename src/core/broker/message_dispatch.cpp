/*
 * Takes one received message through checking, echoing, compacting and delivery to the handlers.
 * The text buffers are members that lend their storage to each message and get it back afterwards,
 * so receive must not run twice at once on the same object. A payload that cannot be used leaves
 * early through the unread listener, before any handler is called.
 */
#include "core/broker/message_dispatch.h"

#include "core/common/error.h"
#include "core/common/reused_buffer.h"
#include "core/payload/control_text.h"
#include "core/payload/payload_document.h"
#include "core/payload/top_level_members.h"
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

void MessageDispatch::set_unread_listener(UnreadListener listener) {
    unread_listener_ = std::move(listener);
}

void MessageDispatch::receive(std::string_view topic, std::string_view payload, Delivery delivery,
                              std::optional<MessageProperties> properties,
                              std::optional<std::chrono::system_clock::time_point> arrival) {
    // This comes before the echo and the JSON pass because the latter is told that its input is
    // valid UTF-8 and relies on this check.
    if (utf8::first_invalid_byte(payload)) {
        if (unread_listener_) unread_listener_(topic, arrival);
        return;
    }
    std::string& echo = emptied_for_reuse(echo_);
    // On a terminal, control characters in a payload or topic could move the cursor or change its
    // state, so they are escaped; redirected output keeps the original bytes.
    if (stdout_is_terminal()) {
        echo.append("RECEIVED: ");
        append_escaped_controls(echo, payload, ControlEscapes::terminal);
        echo.append("\nTOPIC: ");
        append_escaped_controls(echo, topic, ControlEscapes::terminal);
    } else {
        echo.append("RECEIVED: ").append(payload).append("\nTOPIC: ").append(topic);
    }
    echo.append("\n").append(ECHO_RULE).append("\n");
    console_.echo(echo);

    // One pass writes the compact form and takes down what the log reads; a handler that needs
    // the document parses it then.
    try {
        compact_json_text(emptied_for_reuse(compact_), payload, Encoding::valid_utf8, &members_);
    } catch (const PayloadError&) {
        if (unread_listener_) unread_listener_(topic, arrival);
        return;
    }
    MqttMessage message(std::move(topic_.assign(topic)), std::move(compact_));
    // The message borrows a pointer to members_, which outlives it and stays unchanged until the
    // next receive.
    if (members_.taken()) message.lend_members(&members_);
    message.delivery = delivery;
    message.properties = std::move(properties);
    message.arrival = arrival;
    for (const MessageHandler& handler : handler_functions_) {
        // The try sits inside the loop, so that an exception ends only the handler that threw it.
        try {
            handler(message);
        } catch (const std::exception& e) {
            if (failure_listener_)
                failure_listener_("A handler failed on the message on topic " + message.topic +
                                  ": " + e.what());
        }
    }
    // The handlers only read the message: its storage serves the next one.
    topic_ = std::move(message.topic);
    // Handing the buffers back must wait until the loop ends, since handlers and the failure text
    // read them through the message.
    compact_ = std::move(message.payload);
}

}  // namespace pelworth
