/*
 * Takes a broker address from the options or from a dialog, makes the connection on a worker and
 * shows how the attempt ended, while a periodic check reports a lost or regained connection. The
 * two share connection_watch_: it stands at connecting during an attempt, which keeps the check
 * quiet, and returns to silent with the outcome. State and labels change on the GUI thread; the
 * worker hands its outcome over in a queued call.
 */
#include "core/broker/broker_address.h"
#include "core/error.h"
#include "ee/tk.h"
#include "ui/ui_controller.h"

namespace pelworth {

void UIController::connect_to_broker_address(const Options* args) {
    std::string address;
    std::optional<std::string> username;
    std::optional<std::string> password;
    // An address here also means that args is not null, since check_args() gives none for a null
    // pointer. The branch can therefore read the other options.
    if (const auto given = check_args(args)) {
        address = *given;
        username = args->username;
        password = args->password;
        started_with_args_ = true;
    } else {
        MqttConnectDialog dialog(view_.get(), "Connect To Broker",
                                 QString::fromStdString(mqtt_.settings().address()));
        // A dialog that ends without a result returns before anything is stopped, so the present
        // connection and the list stay as they are.
        if (!dialog.result) return;
        address = (*dialog.result)[0].toStdString();
        username = (*dialog.result)[1].toStdString();
        password = (*dialog.result)[2].toStdString();
        ee::_execute_tk(address, console_);
    }
    // The previous connection and any attempt on its way end first, so that a failed attempt leaves
    // nothing delivering while the label says "Disconnected", and the list is empty before the
    // first message of the new one can arrive.
    connect_worker_.finish();
    mqtt_.stop();
    _clear_messages();
    BrokerAddress broker;
    try {
        // An address that cannot be split is reported like a failed attempt, without starting the
        // worker. The earlier connection has already ended by then.
        broker = split_broker_address(address);
    } catch (const Error&) {
        show_connect_outcome(ConnectOutcome::failed, address);
        return;
    }
    // Set before the worker starts, so that a periodic check during the attempt does not report
    // the missing connection as a drop.
    connection_watch_ = ConnectionWatch::connecting;
    _update_app_status(QString::fromStdString("Connecting to " + broker.text() + " ..."));
    connect_worker_.start([this, broker, username, password](const std::atomic<bool>& cancelled,
                                                             unsigned long generation) {
        // Stays at failed if the connect call throws, which is why the handler below has nothing
        // to do.
        ConnectOutcome outcome = ConnectOutcome::failed;
        try {
            mqtt_.connect_to_broker(broker.host, broker.port, username, password,
                                    broker.tls ? Transport::tls : Transport::plain, &cancelled);
            // The broker answered; a refusal has already been reported by the refusal listener.
            outcome = mqtt_.connected() ? ConnectOutcome::connected : ConnectOutcome::refused;
        } catch (const Error&) {
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, outcome, address = broker.text()] {
                // An outcome may already be queued when the user starts another attempt. Its
                // generation is then no longer current, and it must neither mark the new attempt
                // as done nor show its own result.
                if (!connect_worker_.current(generation)) return;
                connect_worker_.done();
                show_connect_outcome(outcome, address);
            },
            Qt::QueuedConnection);
    });
}

void UIController::show_connect_outcome(ConnectOutcome outcome, const std::string& address) {
    switch (outcome) {
        case ConnectOutcome::connected:
            _update_app_status("Connected to MQTT broker successfully");
            _update_mqtt_connection_status(true, QString::fromStdString(address));
            break;
        // Writes no text to the status line, where it would replace the reason that the refusal
        // listener has given.
        case ConnectOutcome::refused:
            _update_mqtt_connection_status(false);
            break;
        case ConnectOutcome::failed:
            _update_app_status("Unable to connect to broker, check parameters.", true);
            _update_mqtt_connection_status(false);
            break;
    }
    connection_watch_ = ConnectionWatch::silent;
}

std::optional<std::string> UIController::check_args(const Options* args) const {
    return args ? args->address : std::nullopt;
}

void UIController::_update_mqtt_connection_status(bool connected, const QString& address) {
    if (connected)
        set_label(view_->mqtt_connection_status_label, "Connected " + address, Colour::green);
    else
        set_label(view_->mqtt_connection_status_label, "Disconnected", Colour::red);
}

// A drop is reported by the first check that sees it, which moves silent to drop_reported. Later
// checks match neither branch until the client is connected again; that is reported once and leads
// back to silent. In the connecting state neither branch applies.
void UIController::_check_for_disconnect() {
    const bool connected = mqtt_.connected();
    if (!connected && connection_watch_ == ConnectionWatch::silent) {
        connection_watch_ = ConnectionWatch::drop_reported;
        _update_mqtt_connection_status(false);
        _update_app_status("Broker connection dropped!", true);
    }
    if (connected && connection_watch_ == ConnectionWatch::drop_reported) {
        connection_watch_ = ConnectionWatch::silent;
        _update_mqtt_connection_status(true, QString::fromStdString(mqtt_.settings().address()));
        _update_app_status("Reconnected to the MQTT broker.");
    }
    // The timer is single-shot, so a check that did not start it again would be the last.
    connection_watch_timer_.start();
}

}  // namespace pelworth
