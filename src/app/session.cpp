/*
 * Builds the parts of one run and connects them: the window and both clients share the console,
 * and the broker client feeds its messages and unread counts to the window. Members are
 * initialised in the order the class declares them, so the window, declared last, can take
 * references to the others.
 */
#include "app/session.h"

namespace pelworth {

namespace {

// The base URL and the command line's headers are set before the window exists, which shows them
// in the REST tab.
RestClient& with_settings(RestClient& rest, const SessionSettings& settings) {
    if (settings.base_url && !settings.base_url->empty()) rest.set_base_url(*settings.base_url);
    rest.set_command_line_headers(settings.headers);
    return rest;
}

}  // namespace

Session::Session(std::unique_ptr<Console> console, SessionSettings settings)
    : console_(std::move(console)),
      mqtt_(*console_, settings.tls, settings.mqtt_version),
      rest_(*console_, settings.tls.ca_file),
      window_(mqtt_, with_settings(rest_, settings), *console_, settings.filter) {
    // Default session options need no configure call, since the client already has the TLS
    // settings and the version from its constructor.
    if (settings.session != SessionOptions{})
        mqtt_.configure(settings.tls, settings.mqtt_version, settings.session);
    mqtt_.set_handler_failure_listener(
        [&console = *console_](const std::string& failure) { console.print_line(failure); });
    if (settings.log == LogMode::on) logger_.start(mqtt_);
    mqtt_.add_handler(
        [this](const MqttMessage& message) { window_.mqtt_message_handler(message); });
    mqtt_.set_unread_listener([this](std::string_view topic,
                                     std::optional<std::chrono::system_clock::time_point> arrival) {
        window_.count_topic(topic, arrival);
    });
}

}  // namespace pelworth
