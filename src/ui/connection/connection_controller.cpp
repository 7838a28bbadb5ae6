#include "ui/connection/connection_controller.h"

#include "core/broker/broker_address.h"
#include "core/common/error.h"
#include "ee/tk.h"

namespace pelworth {

ConnectionController::ConnectionController(UIView& view, StatusLine& status_line, MqttClient& mqtt,
                                           MonitorController& monitor, Console& console)
    : view_(view), status_line_(status_line), mqtt_(mqtt), monitor_(monitor), console_(console) {
    mqtt_.set_refusal_listener([this](const std::string& reason) {
        relay_.post([this, reason] { show_refusal(reason); });
    });
    connect(view_.mqtt_broker_address_submit_button, &QPushButton::clicked, this,
            [this] { connect_to_broker_address(); });
    update_mqtt_connection_status(false);
    connection_watch_timer_.setSingleShot(true);
    connection_watch_timer_.setInterval(CONNECTION_WATCH_MS);
    connect(&connection_watch_timer_, &QTimer::timeout, this, [this] { check_for_disconnect(); });
    check_for_disconnect();
}

ConnectionController::~ConnectionController() {
    connect_worker_.finish();
    mqtt_.stop();
    // Nothing reads the listener once the network thread has ended.
    mqtt_.set_refusal_listener({});
}

void ConnectionController::connect_to_broker_address(const Options* args) {
    std::string address;
    std::optional<std::string> username;
    std::optional<std::string> password;
    if (const auto given = check_args(args)) {
        address = *given;
        username = args->username;
        password = args->password;
        started_with_args_ = true;
    } else {
        MqttConnectDialog dialog(&view_, "Connect To Broker",
                                 QString::fromStdString(mqtt_.settings().address()));
        if (!dialog.result) return;
        address = (*dialog.result)[0].toStdString();
        username = (*dialog.result)[1].toStdString();
        password = (*dialog.result)[2].toStdString();
        ee::_execute_tk(address, console_);
    }
    // The previous connection and any attempt on its way end first, so that a failed attempt leaves
    // nothing delivering while the label says "Disconnected", and the list is empty before the
    // first message of the new one can arrive.
    for (const auto& listener : connect_listeners_) listener();
    connect_worker_.finish();
    mqtt_.stop();
    monitor_.clear_messages();
    BrokerAddress broker;
    try {
        broker = split_broker_address(address);
    } catch (const Error&) {
        show_connect_outcome(ConnectOutcome::failed, address);
        return;
    }
    connection_watch_ = ConnectionWatch::connecting;
    status_line_.show(QString::fromStdString("Connecting to " + broker.text() + " ..."));
    connect_worker_.run(
        this,
        [&mqtt = mqtt_, &console = console_, broker, username,
         password](const std::atomic<bool>& cancelled) {
            try {
                mqtt.connect_to_broker(broker.host, broker.port, username, password,
                                       broker.tls ? Transport::tls : Transport::plain, &cancelled);
            } catch (const PortError&) {
                // Nothing was tried, so there is nothing to describe beyond the status line.
                return ConnectOutcome::failed;
            } catch (const Error& e) {
                console.print_line(e.what());
                return ConnectOutcome::failed;
            }
            // The broker answered; a refusal has already been reported by the refusal listener.
            return mqtt.connected() ? ConnectOutcome::connected : ConnectOutcome::refused;
        },
        [this, address = broker.text()](ConnectOutcome outcome) {
            show_connect_outcome(outcome, address);
        });
}

void ConnectionController::disconnect() {
    connect_worker_.finish();
    mqtt_.stop();
    connection_watch_ = ConnectionWatch::drop_reported;
    update_mqtt_connection_status(false);
}

void ConnectionController::add_connect_listener(std::function<void()> listener) {
    connect_listeners_.push_back(std::move(listener));
}

void ConnectionController::show_connect_outcome(ConnectOutcome outcome,
                                                const std::string& address) {
    switch (outcome) {
        case ConnectOutcome::connected:
            status_line_.show("Connected to MQTT broker successfully");
            update_mqtt_connection_status(true, QString::fromStdString(address));
            break;
        case ConnectOutcome::refused:
            update_mqtt_connection_status(false);
            break;
        case ConnectOutcome::failed:
            status_line_.show("Unable to connect to broker, check parameters.", Severity::error);
            update_mqtt_connection_status(false);
            break;
    }
    connection_watch_ = ConnectionWatch::silent;
}

void ConnectionController::show_refusal(const std::string& reason) {
    std::string why = reason;
    const std::string prefix = "Connection Refused: ";
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    update_mqtt_connection_status(false);
    status_line_.show(QString::fromStdString("Broker refused the connection: " + why),
                      Severity::error);
}

std::optional<std::string> ConnectionController::check_args(const Options* args) const {
    return args ? args->address : std::nullopt;
}

void ConnectionController::update_mqtt_connection_status(bool connected, const QString& address) {
    if (connected)
        set_label(view_.mqtt_connection_status_label, "Connected " + address, Colour::green);
    else
        set_label(view_.mqtt_connection_status_label, "Disconnected", Colour::red);
}

void ConnectionController::check_for_disconnect() {
    const bool connected = mqtt_.connected();
    if (!connected && connection_watch_ == ConnectionWatch::silent) {
        connection_watch_ = ConnectionWatch::drop_reported;
        update_mqtt_connection_status(false);
        status_line_.show("Broker connection dropped!", Severity::error);
    }
    if (connected && connection_watch_ == ConnectionWatch::drop_reported) {
        connection_watch_ = ConnectionWatch::silent;
        update_mqtt_connection_status(true, QString::fromStdString(mqtt_.settings().address()));
        status_line_.show("Reconnected to the MQTT broker.");
    }
    connection_watch_timer_.start();
}

}  // namespace pelworth
