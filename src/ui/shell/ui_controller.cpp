/*
 * Builds the main view and the controllers for its features, then starts the application. The
 * controllers get references to the same view, status line, MQTT client and REST client, so what
 * one of them changes there is what the others meet. Several also take the monitor or the
 * connection controller, and this fixes the order in which they are made.
 */
#include "ui/shell/ui_controller.h"

#include <QToolButton>

namespace pelworth {

UIController::UIController(MqttClient& mqtt, RestClient& rest, Console& console,
                           const std::optional<std::string>& filter)
    : view_(std::make_unique<UIView>()),
      status_line_(std::make_unique<StatusLine>(view_->application_status_label)) {
    _configure_gui(mqtt, rest, console, filter);
}

void UIController::_configure_gui(MqttClient& mqtt, RestClient& rest, Console& console,
                                  const std::optional<std::string>& filter) {
    // Made first because many of the controllers below take *monitor_, and dereferencing the
    // pointer before this line would be undefined.
    monitor_ = std::make_unique<MonitorController>(*view_, *status_line_, console, filter);
    rest_tab_ = std::make_unique<RestTabController>(*view_, rest);
    publish_ = std::make_unique<PublishController>(*view_, *monitor_, *status_line_, mqtt);
    // Has to exist before the recording controller, which takes a reference to it.
    connection_ =
        std::make_unique<ConnectionController>(*view_, *status_line_, mqtt, *monitor_, console);
    recording_ =
        std::make_unique<RecordingController>(*view_, *status_line_, mqtt, *monitor_, *connection_);
    replay_ = std::make_unique<ReplayController>(*view_, mqtt);
    search_ = std::make_unique<SearchController>(*view_, *monitor_, *status_line_);
    compare_ = std::make_unique<CompareController>(*view_, *monitor_, *status_line_);
    topics_ = std::make_unique<TopicsController>(*view_, *monitor_, *status_line_);
    export_ = std::make_unique<ExportController>(*view_, *monitor_, *status_line_);
    // Last in the rows' menu, after each feature's own actions.
    clipboard_ = std::make_unique<ClipboardActions>(*monitor_, *status_line_);
    // Given the same REST client as the REST tab, so a scenario run uses the base URL and headers
    // that client holds when the run starts.
    scenarios_ = std::make_unique<ScenariosController>(*view_, mqtt, rest);
    fleet_ = std::make_unique<FleetController>(*view_, mqtt);
    // The publish controller is also the connection's context object, so Qt drops the connection
    // when it is destroyed and the captured pointer is not used afterwards.
    QObject::connect(view_->mqtt_publish_button, &QToolButton::clicked, publish_.get(),
                     [publish = publish_.get()] { publish->open_window(); });
    QObject::connect(view_->mqtt_clear_button, &QToolButton::clicked, monitor_.get(),
                     [monitor = monitor_.get(), status_line = status_line_.get()] {
                         monitor->clear_messages();
                         status_line->show("The list was cleared");
                     });
}

void UIController::start_application() {
    // A connection started from the arguments has its own status to show, which the welcome would
    // replace. The text is set before the main loop is entered, so that it is there from the
    // start.
    if (!connection_->started_with_args())
        _update_app_status(
            "Welcome to the Halvoric MQTT Client.  Click 'Connect To Broker' to begin!");
    view_->mainloop();
}

void UIController::_update_app_status(const QString& string) { status_line_->show(string); }

}  // namespace pelworth
