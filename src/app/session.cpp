#include "app/session.h"

namespace pelworth {

namespace {

// The base URL is set before the window exists, which shows it in the REST tab.
RestClient& with_base_url(RestClient& rest, const std::optional<std::string>& base_url) {
    if (base_url && !base_url->empty()) rest.set_base_url(*base_url);
    return rest;
}

}  // namespace

Session::Session(std::unique_ptr<Console> console, SessionSettings settings)
    : console_(std::move(console)),
      mqtt_(*console_, settings.tls, settings.mqtt_version),
      rest_(*console_, settings.tls.ca_file),
      window_(mqtt_, with_base_url(rest_, settings.base_url), *console_, settings.filter) {
    mqtt_.set_handler_failure_listener(
        [&console = *console_](const std::string& failure) { console.print_line(failure); });
    if (settings.log == LogMode::on) logger_.start(mqtt_);
    mqtt_.add_handler(
        [this](const MqttMessage& message) { window_.mqtt_message_handler(message); });
}

}  // namespace pelworth
