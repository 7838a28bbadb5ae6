/*
 * Ties the broker client's callbacks, the window's buttons and the periodic refreshes together. A
 * message goes from the client's handler into the intake, and the list and the plots pick it up at
 * the next list refresh, so an arrival does not wait for the window. What the callbacks have to
 * tell the user is queued to the GUI thread. The destructor ends the workers and the client before
 * the members they use are destroyed.
 */
#include "ui/ui_controller.h"

#include "core/error.h"
#include "core/monitor/topic_filter.h"

namespace pelworth {

// An absent or empty filter falls back to the client's subscription topic. The model reads the
// intake's store and is handed the view, so both must exist before it is made.
UIController::UIController(MqttClient& mqtt, RestClient& rest, Console& console,
                           const std::optional<std::string>& filter)
    : mqtt_(mqtt),
      rest_(rest),
      console_(console),
      intake_(filter && !filter->empty() ? *filter : MqttClient::SUBSCRIPTION_TOPIC),
      view_(std::make_unique<UIView>()),
      message_list_model_(new MessageListModel(intake_.store(), view_.get())) {
    view_->mqtt_message_list->setModel(message_list_model_);
    _register_mqtt_handlers();
    _configure_gui();
    // Each periodic task schedules its next run when it has finished.
    for (auto [timer, interval] : {std::pair{&list_refresh_timer_, LIST_REFRESH_MS},
                                   std::pair{&status_refresh_timer_, STATUS_REFRESH_MS},
                                   std::pair{&connection_watch_timer_, CONNECTION_WATCH_MS}}) {
        timer->setSingleShot(true);
        timer->setInterval(interval);
    }
    connect(&list_refresh_timer_, &QTimer::timeout, this, [this] { _update_mqtt_message_list(); });
    connect(&status_refresh_timer_, &QTimer::timeout, this, [this] { _update_message_status(); });
    connect(&connection_watch_timer_, &QTimer::timeout, this, [this] { _check_for_disconnect(); });
    // The first runs are made directly. Each ends by starting its own single-shot timer, which
    // keeps the cycle going.
    _update_mqtt_message_list();
    _update_message_status();
    _check_for_disconnect();
}

UIController::~UIController() {
    // No handler and no worker may run into a controller that is going.
    connect_worker_.finish();
    // Stopped after the connect worker has finished, since an attempt still running could open a
    // connection again.
    mqtt_.stop();
    request_worker_.finish();
    status_worker_.finish();
    // Destroying a std::thread that is still joinable would terminate the program.
    if (response_preparation_.joinable()) response_preparation_.join();
}

void UIController::start_application() {
    if (!started_with_args_)
        _update_app_status(
            "Welcome to the Halvoric MQTT Client.  Click 'Connect To Broker' to begin!");
    view_->mainloop();
}

void UIController::_register_mqtt_handlers() {
    mqtt_.add_handler([this](const MqttMessage& message) { mqtt_message_handler(message); });
    mqtt_.set_refusal_listener([this](const std::string& reason) {
        std::string why = reason;
        const std::string prefix = "Connection Refused: ";
        // For example, "Connection Refused: not authorised" is shown as "Broker refused the
        // connection: not authorised". A reason without the prefix is kept whole.
        if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
        const QString text = QString::fromStdString("Broker refused the connection: " + why);
        // Queued because widgets may be touched on the GUI thread only. With this as the context,
        // Qt drops the call if the controller is destroyed before it is delivered.
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                _update_mqtt_connection_status(false);
                _update_app_status(text, true);
            },
            Qt::QueuedConnection);
    });
}

void UIController::_configure_gui() {
    connect(view_->mqtt_live_status_button, &QPushButton::clicked, this,
            [this] { show_live_status(); });
    connect(view_->mqtt_filter_submit_button, &QPushButton::clicked, this,
            [this] { set_filter(); });
    // Called without options, so the address is asked for in a dialog.
    connect(view_->mqtt_broker_address_submit_button, &QPushButton::clicked, this,
            [this] { connect_to_broker_address(); });
    view_->mqtt_filter_entry->setText(QString::fromStdString(intake_.filter()));
    view_->status_list_text->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_->status_list_text, &QPlainTextEdit::customContextMenuRequested, this,
            [this](const QPoint& position) { show_status_menu(position); });
    _update_mqtt_connection_status(false);
    configure_rest_tab();
}

// Runs on the network thread, so it uses the intake and the console directly but queues what the
// status line is to show. The two reports are independent: a full store does not keep a malformed
// message from being reported.
void UIController::mqtt_message_handler(const MqttMessage& mqtt_message) {
    const MessageIntake::Outcome outcome = intake_.accept(mqtt_message);
    if (outcome.store_full) {
        console_.print_line("The message list is full: " + *outcome.store_full);
        QMetaObject::invokeMethod(
            this,
            [this] {
                _update_app_status(
                    "The message list is full: new messages are still logged "
                    "and echoed, but no longer listed.",
                    true);
            },
            Qt::QueuedConnection);
    }
    if (!outcome.malformed) return;
    post_status_error("Cannot handle incoming message!  Malformed message received?");
    // The console gets a line with the topic and the reason for each malformed message, even when
    // the window's notice is merged into one already pending.
    console_.print_line("Malformed message on topic " + mqtt_message.topic + ": " +
                        *outcome.malformed);
}

void UIController::post_status_error(const QString& text) {
    // A flood of bad messages makes one pending update, not one per message.
    if (malformed_notice_pending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            // Reset before the text is shown, so that a bad message from here on posts a new
            // notice. If 100 arrive before this runs, the first finds the flag false and posts,
            // and the other 99 find it true and return.
            malformed_notice_pending_ = false;
            _update_app_status(text, true);
        },
        Qt::QueuedConnection);
}

// A filter passed in and not empty wins; otherwise the text of the entry is used, which is how the
// submit button calls this. An empty entry is handed to the intake as it is.
void UIController::set_filter(const std::optional<std::string>& filter) {
    intake_.set_filter(filter && !filter->empty() ? *filter
                                                  : view_->mqtt_filter_entry->text().toStdString());
    _update_app_status("MQTT filter applied successfully.");
}

bool UIController::_check_filter(std::string_view topic) const {
    return topic_matches(intake_.filter(), topic);
}

void UIController::_update_mqtt_message_list() {
    message_list_model_->show_arrivals();
    // A plot deletes itself when it is closed, which leaves a null pointer here. Dropping those
    // first lets the loop below use each pointer without a test.
    std::erase_if(plots_, [](const QPointer<PlotWindow>& plot) { return plot.isNull(); });
    for (const QPointer<PlotWindow>& plot : plots_) plot->take_arrivals();
    list_refresh_timer_.start();
}

void UIController::_clear_messages() {
    // The pause spans the whole clear, because messages are accepted on another thread than the
    // one that clears.
    intake_.set_paused(true);
    // The list lets go of its rows before the messages they show are forgotten.
    message_list_model_->clear();
    intake_.clear();
    // Tested for null here, since a plot may have been closed after the last list refresh.
    for (const QPointer<PlotWindow>& plot : plots_)
        if (plot) plot->store_cleared();
    // These refer to messages that are now gone. Without the resets the status menu could read a
    // stale index, and a rendering still on its way would be taken as wanted and shown in the
    // emptied area.
    selected_message_id_.reset();
    shown_message_.reset();
    rendering_message_id_.reset();
    delete_text(view_->status_list_text);
    intake_.set_paused(false);
}

void UIController::_update_app_status(const QString& string, bool error) {
    if (error)
        set_label(view_->application_status_label, "ERROR:  " + string, Colour::red);
    else
        set_label(view_->application_status_label, string, Colour::grey);
}

}  // namespace pelworth
