#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/client/mqtt_client.h"
#include "core/common/options_record.h"
#include "core/output/console.h"
#include "core/profile/connection_profile.h"
#include "ui/common/gui_relay.h"
#include "ui/common/worker.h"
#include "ui/connection/connect_dialog.h"
#include "ui/monitor/monitor_controller.h"
#include "ui/window/status_line.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// What the connection watch last told the user: it reports a drop once and the recovery once, and
// keeps quiet while a connect attempt is on its way.
enum class ConnectionWatch { silent, drop_reported, connecting };

// The broker connection as the window shows it: the connect dialog or the command line's broker,
// the attempt on a worker (the window stays live while it waits), the connection label, the
// broker's refusals, and the watch that notices a drop and a recovery.
class ConnectionController : public QObject {
  public:
    static constexpr int CONNECTION_WATCH_MS = 3000;

    ConnectionController(UIView& view, StatusLine& status_line, MqttClient& mqtt,
                         MonitorController& monitor, Console& console);
    // Ends an attempt on its way and the network thread, so that nothing delivers into the
    // window once it is going.
    ~ConnectionController() override;

    // With `args` naming a broker, connects to it; otherwise asks for one with the dialog.
    void connect_to_broker_address(const Options* args = nullptr);

    // Ends the connection and an attempt on its way, for a recording shown instead; the watch
    // does not report it as a drop.
    void disconnect();
    // Told on the GUI thread when a connect is about to empty the list for the new connection.
    void add_connect_listener(std::function<void()> listener);

    // The profile that the command line connected with, which the dialog offers first.
    void use_profile_name(std::string name) { profile_name_ = std::move(name); }
    bool connecting() const { return connect_worker_.busy(); }
    // Reading or saving the profiles file.
    bool profiles_busy() const { return profile_worker_.busy(); }
    bool started_with_args() const { return started_with_args_; }
    ConnectionWatch connection_watch() const { return connection_watch_; }

  private:
    std::optional<std::string> check_args(const Options* args) const;
    // What the next connect would use, as the dialog shows it.
    ConnectionProfile current_setup() const;
    void read_profiles();
    void save_profile(QPointer<MqttConnectDialog> dialog, const ConnectionProfile& profile);
    void update_mqtt_connection_status(bool connected = false, const QString& address = QString());
    // The watch; schedules its next run when it has finished.
    void check_for_disconnect();
    // How a connect attempt ended: accepted, refused by the broker, or not answered at all.
    enum class ConnectOutcome { connected, refused, failed };
    void show_connect_outcome(ConnectOutcome outcome, const std::string& address);
    void show_refusal(const std::string& reason);

    UIView& view_;
    StatusLine& status_line_;
    MqttClient& mqtt_;
    MonitorController& monitor_;
    Console& console_;
    std::vector<std::function<void()>> connect_listeners_;
    bool started_with_args_ = false;
    ConnectionWatch connection_watch_ = ConnectionWatch::silent;
    QTimer connection_watch_timer_;
    // Carries the broker's refusals from the thread that reads its answer.
    GuiRelay relay_;
    Worker connect_worker_;
    std::vector<ConnectionProfile> profiles_;
    std::string profile_name_;
    Worker profile_worker_;
};

}  // namespace pelworth
