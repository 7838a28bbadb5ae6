/*
 * Opens broker connections and keeps the connection label in step with the client. An address
 * comes from the start options or from a dialog; the old connection is then stopped and its
 * messages cleared before the new one is tried. A timed watch compares the client's connected flag
 * with what the user was last told and reports only changes.
 */
#include "broker_address.h"
#include "error.h"
#include "ui_controller.h"

namespace pelworth {

void UIController::connect_to_broker_address(const Options* args) {
    std::string address;
    std::optional<std::string> username;
    std::optional<std::string> password;
    // Holds a value only when args is non-null and has an address, which is what makes reading
    // args below valid; otherwise the dialog asks.
    if (const auto given = check_args(args)) {
        address = *given;
        username = args->username;
        password = args->password;
        started_with_args = true;
    } else {
        const QString current = QString::fromStdString(held_broker_address());
        MqttConnectDialog dialog(view.get(), "Connect To Broker", current);
        // A dialog without a result leaves the current connection and its messages untouched.
        if (!dialog.result) return;
        address = (*dialog.result)[0].toStdString();
        username = (*dialog.result)[1].toStdString();
        password = (*dialog.result)[2].toStdString();
    }
    // The previous connection ends first, so that a failed attempt leaves nothing delivering
    // while the label says "Disconnected", and the list is empty before the first message of the
    // new one can arrive.
    MqttClient::stop();
    _clear_messages();
    try {
        // Inside the try, so an address that cannot be split is reported like a failed connection.
        const BrokerAddress broker = split_broker_address(address);
        MqttClient::connect_to_broker(broker.host, broker.port, username, password,
                                      broker.tls ? Transport::tls : Transport::plain);
        _update_app_status("Connected to MQTT broker successfully");
        _update_mqtt_connection_status(true, QString::fromStdString(broker.text()));
    } catch (const Error&) {
        _update_app_status("Unable to connect to broker, check parameters.", true);
        _update_mqtt_connection_status(false);
    }
    // Had a drop been reported earlier, the watch would otherwise announce this new connection as
    // a reconnection.
    connection_watch = ConnectionWatch::silent;
}

std::string UIController::held_broker_address() {
    return BrokerAddress{MqttClient::TRANSPORT == Transport::tls, MqttClient::BROKER_IP,
                         std::to_string(MqttClient::BROKER_PORT)}
        .text();
}

std::optional<std::string> UIController::check_args(const Options* args) const {
    return args ? args->address : std::nullopt;
}

void UIController::_update_mqtt_connection_status(bool connected, const QString& address) {
    if (connected) set_label(view->mqtt_connection_status_label, "Connected " + address, Colour::green);
    else set_label(view->mqtt_connection_status_label, "Disconnected", Colour::red);
}

// Each pass compares two states, so a drop that begins and ends between two passes goes
// unreported. One that lasts for several passes is told once, at the first of them, and the
// recovery once after it.
void UIController::_check_for_disconnect() {
    if (!MqttClient::connected && connection_watch == ConnectionWatch::silent) {
        connection_watch = ConnectionWatch::drop_reported;
        _update_mqtt_connection_status(false);
        _update_app_status("Broker connection dropped!", true);
    }
    if (MqttClient::connected && connection_watch == ConnectionWatch::drop_reported) {
        connection_watch = ConnectionWatch::silent;
        _update_mqtt_connection_status(true, QString::fromStdString(held_broker_address()));
        _update_app_status("Reconnected to the MQTT broker.");
    }
    // Schedules the next pass whatever this one found, which keeps the watch going.
    view->after(CONNECTION_WATCH_MS, [this] { _check_for_disconnect(); });
}

}  // namespace pelworth
