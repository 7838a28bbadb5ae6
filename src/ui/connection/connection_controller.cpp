/*
 * Drives the broker connection from the window: it gets a target from the options or the dialog,
 * ends the old connection, and connects on a worker whose outcome comes back to the GUI thread.
 * Refusals take a separate path, from the client's listener through a relay. A timer compares the
 * client's state with what the user was last told, and connection_watch_ keeps it quiet during an
 * attempt. A second worker reads and saves the profiles, so file access stays off the GUI thread.
 */
#include "ui/connection/connection_controller.h"

#include "core/broker/broker_address.h"
#include "core/broker/tls_settings.h"
#include "core/common/error.h"
#include "ee/tk.h"

namespace pelworth {

ConnectionController::ConnectionController(UIView& view, StatusLine& status_line, MqttClient& mqtt,
                                           MonitorController& monitor, Console& console)
    : view_(view), status_line_(status_line), mqtt_(mqtt), monitor_(monitor), console_(console) {
    // The listener may be called on the network thread, so it only posts a copy of the reason;
    // labels and the status line are touched on the GUI thread.
    mqtt_.set_refusal_listener([this](const std::string& reason) {
        relay_.post([this, reason] { show_refusal(reason); });
    });
    connect(view_.mqtt_broker_address_submit_button, &QPushButton::clicked, this,
            [this] { connect_to_broker_address(); });
    update_mqtt_connection_status(false);
    connection_watch_timer_.setSingleShot(true);
    connection_watch_timer_.setInterval(CONNECTION_WATCH_MS);
    connect(&connection_watch_timer_, &QTimer::timeout, this, [this] { check_for_disconnect(); });
    // This first call also starts the timer, which each check starts again.
    check_for_disconnect();
    // The profiles arrive later, so a dialog opened before then lists only "(none)".
    read_profiles();
}

// The workers end first because the connect work uses mqtt_; stopping the client earlier could let
// an attempt still under way connect again.
ConnectionController::~ConnectionController() {
    profile_worker_.finish();
    connect_worker_.finish();
    mqtt_.stop();
    // Nothing reads the listener once the network thread has ended.
    mqtt_.set_refusal_listener({});
}

void ConnectionController::connect_to_broker_address(const Options* args) {
    std::string address;
    std::optional<std::string> username;
    std::optional<std::string> password;
    // Absent when the connection keeps the setup it has (the command line's).
    std::optional<ConnectionProfile> setup;
    // An address here also means that args is not null, so it can be read below without a further
    // check.
    if (const auto given = check_args(args)) {
        address = *given;
        username = args->username;
        password = args->password;
        started_with_args_ = true;
    } else {
        // Blocks in the dialog's own event loop, which still delivers worker results, so a profile
        // can be saved while it is open.
        MqttConnectDialog dialog(&view_, "Connect To Broker", current_setup(), profiles_,
                                 [this](MqttConnectDialog& asking, const ConnectionProfile& kept) {
                                     save_profile(&asking, kept);
                                 });
        // Nothing has been ended yet, so a cancelled dialog leaves the present connection running.
        if (!dialog.result) return;
        address = (*dialog.result)[0].toStdString();
        username = (*dialog.result)[1].toStdString();
        password = (*dialog.result)[2].toStdString();
        setup = dialog.setup;
        profile_name_ = setup->name;
        ee::_execute_tk(address, console_);
    }
    // The previous connection and any attempt on its way end first, so that a failed attempt leaves
    // nothing delivering while the label says "Disconnected", and the list is empty before the
    // first message of the new one can arrive.
    for (const auto& listener : connect_listeners_) listener();
    // Waits for the old attempt and drops its outcome, which could otherwise show up as that of
    // the new one.
    connect_worker_.finish();
    mqtt_.stop();
    monitor_.clear_messages();
    BrokerAddress broker;
    try {
        broker = split_broker_address(address);
    } catch (const Error&) {
        // The old connection is already gone at this point, so a malformed address ends as
        // disconnected too.
        show_connect_outcome(ConnectOutcome::failed, address);
        return;
    }
    // Set before the work starts: the client is not connected during an attempt, and the watch
    // would report that as a drop.
    connection_watch_ = ConnectionWatch::connecting;
    status_line_.show(QString::fromStdString("Connecting to " + broker.text() + " ..."));
    // The client and console are captured by reference, which holds because the destructor waits
    // for this work. The rest is copied, since this function returns while the attempt is still
    // running.
    connect_worker_.run(
        this,
        [&mqtt = mqtt_, &console = console_, broker, username, password,
         setup](const std::atomic<bool>& cancelled) {
            try {
                if (setup) {
                    TlsSettings tls = mqtt.tls();
                    // The files are read again only when they changed, so that the command
                    // line's key keeps the passphrase it was opened with.
                    if (tls.ca_file != setup->ca_file || tls.cert_file != setup->cert_file ||
                        tls.key_file != setup->key_file)
                        tls = load_tls_settings(setup->ca_file, setup->cert_file, setup->key_file,
                                                nullptr);
                    // Comes before the connect, so that the attempt uses the new TLS files,
                    // version and session.
                    mqtt.configure(std::move(tls), setup->version, setup->session);
                }
                mqtt.connect_to_broker(broker.host, broker.port, username, password,
                                       broker.tls ? Transport::tls : Transport::plain, &cancelled);
            } catch (const PortError&) {
                // Nothing was tried, so there is nothing to describe beyond the status line.
                return ConnectOutcome::failed;
            } catch (const Error& e) {
                // The detail goes to the console, while the status line gets the general message
                // once the outcome arrives.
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

// Built from what the client holds now, so the dialog opens with the setup in use; only the name
// comes from this class. The password is not included.
ConnectionProfile ConnectionController::current_setup() const {
    const BrokerSettings settings = mqtt_.settings();
    const TlsSettings tls = mqtt_.tls();
    return ConnectionProfile{.name = profile_name_,
                             .address = settings.address(),
                             .username = settings.USERNAME,
                             .version = mqtt_.version(),
                             .ca_file = tls.ca_file,
                             .cert_file = tls.cert_file,
                             .key_file = tls.key_file,
                             .session = mqtt_.session()};
}

namespace {

// The profiles now in the file, or why they could not be read or written.
struct ProfilesOutcome {
    // Empty when the job failed; an empty failure text means success.
    std::vector<ConnectionProfile> profiles;
    std::string failure;
};

// Turns an Error into a value, because an exception that leaves a thread's function ends the
// program.
template <typename Job>
ProfilesOutcome attempt(const Job& job) {
    try {
        return {job(), {}};
    } catch (const Error& e) {
        return {{}, e.what()};
    }
}

}  // namespace

// Read on a worker like any file; a damaged file is reported once and left as it is.
void ConnectionController::read_profiles() {
    profile_worker_.run(
        this,
        [](const std::atomic<bool>&) {
            return attempt([] { return open_profiles(profiles_file()); });
        },
        [this](ProfilesOutcome read) {
            profiles_ = std::move(read.profiles);
            if (!read.failure.empty()) console_.print_line(read.failure);
        });
}

// Starting a save waits for a read or save still under way and drops its result. Nothing is lost
// by that, as a successful save brings back the whole list.
void ConnectionController::save_profile(QPointer<MqttConnectDialog> dialog,
                                        const ConnectionProfile& profile) {
    profile_worker_.run(
        this,
        [profile](const std::atomic<bool>&) {
            // The profile was captured by copy, since the caller's one may be gone when the worker
            // gets here.
            return attempt([&] { return keep_profile(profiles_file(), profile); });
        },
        [this, dialog, name = QString::fromStdString(profile.name)](ProfilesOutcome saved) {
            // Done before the dialog is checked, so the next dialog lists the new profile even if
            // this one has closed. A failed save keeps the old list.
            if (saved.failure.empty()) profiles_ = std::move(saved.profiles);
            // The dialog lives on the stack of connect_to_broker_address and may have closed
            // during the save; the QPointer is null then.
            if (dialog.isNull()) return;
            if (saved.failure.empty())
                dialog->show_saved(profiles_, name);
            else
                dialog->show_profile_failure(QString::fromStdString(saved.failure));
        });
}

void ConnectionController::disconnect() {
    connect_worker_.finish();
    mqtt_.stop();
    // Marks the drop as already told, so the next check stays quiet. It also replaces the
    // connecting state, which the dropped outcome of an ended attempt would no longer clear.
    connection_watch_ = ConnectionWatch::drop_reported;
    update_mqtt_connection_status(false);
}

// Listeners run in the order they were added, while the old connection and its messages are still
// there.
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
        // No status text here, because show_refusal gives the broker's reason. Both set the same
        // label, so it does not matter which runs first.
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
    // Only a prefix at the very start is cut: "Connection Refused: bad login" becomes "bad login",
    // and other texts pass unchanged.
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    update_mqtt_connection_status(false);
    status_line_.show(QString::fromStdString("Broker refused the connection: " + why),
                      Severity::error);
}

// Null options and options without an address both give nullopt, which leads to the dialog.
std::optional<std::string> ConnectionController::check_args(const Options* args) const {
    return args ? args->address : std::nullopt;
}

void ConnectionController::update_mqtt_connection_status(bool connected, const QString& address) {
    if (connected)
        set_label(view_.mqtt_connection_status_label, "Connected " + address, Colour::green);
    else
        set_label(view_.mqtt_connection_status_label, "Disconnected", Colour::red);
}

// Each message comes with a change of state, so the next check does not repeat it. For example, a
// drop moves silent to drop_reported, and later checks say nothing until the client is connected
// again. In the connecting state neither branch applies.
void ConnectionController::check_for_disconnect() {
    const bool connected = mqtt_.connected();
    if (!connected && connection_watch_ == ConnectionWatch::silent) {
        connection_watch_ = ConnectionWatch::drop_reported;
        update_mqtt_connection_status(false);
        status_line_.show("Broker connection dropped!", Severity::error);
    }
    if (connected && connection_watch_ == ConnectionWatch::drop_reported) {
        connection_watch_ = ConnectionWatch::silent;
        // A reconnect by the client brings no outcome with an address, so the label takes it from
        // the client's settings.
        update_mqtt_connection_status(true, QString::fromStdString(mqtt_.settings().address()));
        status_line_.show("Reconnected to the MQTT broker.");
    }
    // The timer is single shot, so without this line the watch would end after one check.
    connection_watch_timer_.start();
}

}  // namespace pelworth
