#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "core/client/mqtt_client.h"
#include "core/common/options_record.h"
#include "core/output/console.h"
#include "core/rest/rest_client.h"
#include "ui/connection/connection_controller.h"
#include "ui/fleet/fleet_controller.h"
#include "ui/monitor/clipboard_actions.h"
#include "ui/monitor/compare_controller.h"
#include "ui/monitor/export_controller.h"
#include "ui/monitor/monitor_controller.h"
#include "ui/monitor/search_controller.h"
#include "ui/monitor/topics_controller.h"
#include "ui/publish/publish_controller.h"
#include "ui/recording/recording_controller.h"
#include "ui/recording/replay_controller.h"
#include "ui/rest/rest_tab_controller.h"
#include "ui/scenarios/scenarios_controller.h"
#include "ui/window/status_line.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// The window and one controller per feature: the monitor (list, filter, status area, plots), the
// REST tab, publishing, the broker connection, recordings, replay, search, comparison and the topic
// tree, which write the footer through one status line. This class owns them in that order and
// forwards the operations that the program and its handler call; each feature's behaviour and state
// live in its own controller. One instance.
class UIController {
  public:
    UIController(MqttClient& mqtt, RestClient& rest, Console& console,
                 const std::optional<std::string>& filter);

    // Shows the welcome text unless the command line named a broker, then runs the event loop.
    void start_application();
    UIView& view() { return *view_; }

    // The window's message handler, on the dispatch thread.
    void mqtt_message_handler(const MqttMessage& mqtt_message) {
        monitor_->mqtt_message_handler(mqtt_message);
    }
    void count_topic(std::string_view topic,
                     std::optional<std::chrono::system_clock::time_point> arrival) {
        monitor_->count_topic(topic, arrival);
    }
    // The command line's broker, at start-up.
    void connect_to_broker_address(const Options* args) {
        connection_->connect_to_broker_address(args);
    }

    StatusLine& status_line() { return *status_line_; }
    MonitorController& monitor() { return *monitor_; }
    ConnectionController& connection() { return *connection_; }
    RestTabController& rest_tab() { return *rest_tab_; }
    PublishController& publishing() { return *publish_; }
    RecordingController& recording() { return *recording_; }
    ReplayController& replay() { return *replay_; }
    SearchController& search() { return *search_; }
    CompareController& comparing() { return *compare_; }
    ExportController& exporting() { return *export_; }
    TopicsController& topics() { return *topics_; }
    ScenariosController& scenarios() { return *scenarios_; }
    FleetController& fleet() { return *fleet_; }

  private:
    // Builds the feature controllers, each of which binds its own widgets.
    void _configure_gui(MqttClient& mqtt, RestClient& rest, Console& console,
                        const std::optional<std::string>& filter);
    void _update_app_status(const QString& string);

    // Declared first, so that every controller goes before the widgets that it binds.
    std::unique_ptr<UIView> view_;
    std::unique_ptr<StatusLine> status_line_;
    std::unique_ptr<MonitorController> monitor_;
    std::unique_ptr<RestTabController> rest_tab_;
    std::unique_ptr<PublishController> publish_;
    // After the monitor and the publisher, so that it goes before them: it ends the network
    // thread that delivers into the monitor.
    std::unique_ptr<ConnectionController> connection_;
    // Last, so that they go first: a recording being opened delivers into the monitor, and a
    // replay sends over the connection.
    std::unique_ptr<RecordingController> recording_;
    std::unique_ptr<ReplayController> replay_;
    std::unique_ptr<SearchController> search_;
    std::unique_ptr<CompareController> compare_;
    std::unique_ptr<ExportController> export_;
    std::unique_ptr<TopicsController> topics_;
    std::unique_ptr<ClipboardActions> clipboard_;
    // Their runs send over the connection, or beside it.
    std::unique_ptr<ScenariosController> scenarios_;
    std::unique_ptr<FleetController> fleet_;
};

}  // namespace pelworth
