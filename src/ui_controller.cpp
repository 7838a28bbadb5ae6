/*
 * Takes broker messages in on the network thread and hands them to the window on the GUI thread. A
 * message that passes the topic filter is checked for a date, stored, and queued for a timed pass
 * that moves the queue into the list. One lock guards the store, the queue, the latest message and
 * the filter, while status texts from outside the GUI thread travel as queued calls. Rows and
 * queue hold plain pointers into the store, so clearing has to drop them along with the messages.
 */
#include "ui_controller.h"

#include "console.h"
#include "error.h"

namespace pelworth {

namespace {

// A topic level list: every "/" splits, so leading, trailing and doubled slashes make empty levels.
std::vector<std::string_view> levels(std::string_view text) {
    // The views point into the text and last only as long as it does. "/a//b" gives "", "a", "",
    // "b", and an empty text gives one empty level.
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t slash = text.find('/', start);
        // Without a further slash the count comes out larger than what is left, and substr cuts it
        // to the rest of the text.
        out.push_back(text.substr(start, slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

}  // namespace

// An absent or empty filter falls back to the client's subscription topic. The view and the model
// come first because the later steps use them. The last three calls each make one pass and
// schedule their own next one, so a second call to any of them would start a second chain of
// timers.
UIController::UIController(const std::optional<std::string>& filter)
    : mqtt_filter(filter && !filter->empty() ? *filter : MqttClient::SUBSCRIPTION_TOPIC) {
    view = std::make_unique<UIView>();
    message_list_model = new MessageListModel(view.get());
    view->mqtt_message_list->setModel(message_list_model);
    _register_mqtt_handlers();
    _configure_gui();
    _update_mqtt_message_list();
    _update_message_status();
    _check_for_disconnect();
}

UIController::~UIController() {
    // Destroying a std::thread that is still joinable ends the program, and this one posts its
    // document to the controller, so it is waited for while the members still exist.
    if (response_preparation_.joinable()) response_preparation_.join();
}

void UIController::start_application() {
    if (!started_with_args)
        _update_app_status("Welcome to the Halvoric MQTT Client.  Click 'Connect To Broker' to begin!");
    view->mainloop();
}

void UIController::_register_mqtt_handlers() {
    MqttClient::add_handler([this](const MqttMessage& message) { mqtt_message_handler(message); });
    MqttClient::refusal_listener = [this](const std::string& reason) {
        std::string why = reason;
        const std::string prefix = "Connection Refused: ";
        // Cuts the prefix only where the reason starts with it, so the label does not say twice
        // that the connection was refused.
        if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
        const QString text = QString::fromStdString("Broker refused the connection: " + why);
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                _update_mqtt_connection_status(false);
                _update_app_status(text, true);
            },
            Qt::QueuedConnection);
    };
}

void UIController::_configure_gui() {
    connect(view->mqtt_live_status_button, &QPushButton::clicked, this, [this] { show_live_status(); });
    connect(view->mqtt_filter_submit_button, &QPushButton::clicked, this, [this] { set_filter(); });
    connect(view->mqtt_broker_address_submit_button, &QPushButton::clicked, this,
            [this] { connect_to_broker_address(); });
    view->mqtt_filter_entry->setText(QString::fromStdString(mqtt_filter));
    _update_mqtt_connection_status(false);
    configure_rest_tab();
}

void UIController::mqtt_message_handler(const MqttMessage& mqtt_message) {
    if (paused) return;
    const std::string& topic = mqtt_message.topic;
    {
        // The GUI thread can replace the filter at any moment. The lock is let go before the
        // payload is parsed, so a large one does not hold up the window.
        std::lock_guard lock(intake_lock);
        if (!_check_filter(topic)) return;
    }
    const std::string* date = nullptr;
    std::string failure;
    try {
        const Value& document = mqtt_message.document();
        if (!document.is<Value::Object>()) throw PayloadError("the payload is not an object");
        const Value* date_member = document.member("date");
        if (date_member == nullptr) throw PayloadError("the payload has no member date");
        date = date_member->as<std::string>();
        if (date == nullptr) throw PayloadError("the payload's date is not text");
    } catch (const Error& e) {
        failure = e.what();
    }
    {
        // A malformed message is kept as well, with a null date: the payload [1] fails the object
        // check and still gets its row.
        std::lock_guard lock(intake_lock);
        const ReceivedMessage& kept =
            messages.emplace_back(MessageId::random(), topic, mqtt_message.payload, date);
        latest_message = &kept;
        lines_to_insert.push_back(&kept);
    }
    if (!failure.empty()) {
        post_status_error("Cannot handle incoming message!  Malformed message received?");
        console::print_line("Malformed message on topic " + topic + ": " + failure);
    }
}

void UIController::post_status_error(const QString& text) {
    // A flood of bad messages makes one pending update, not one per message.
    if (malformed_notice_pending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            // Cleared before the label is set, so the next failure can post again; texts that came
            // while this one was pending are dropped.
            malformed_notice_pending_ = false;
            _update_app_status(text, true);
        },
        Qt::QueuedConnection);
}

// Without a filter, or with an empty one, the entry's text is used, hence GUI thread only.
// Messages already kept are not filtered again.
void UIController::set_filter(const std::optional<std::string>& filter) {
    {
        std::lock_guard lock(intake_lock);
        mqtt_filter = filter && !filter->empty() ? *filter : view->mqtt_filter_entry->text().toStdString();
    }
    _update_app_status("MQTT filter applied successfully.");
}

// Compares level by level, and the caller holds intake_lock. With "a/+/c", "a/b/c" passes but
// "a/b" and "a/b/c/d" do not; an empty filter passes everything.
bool UIController::_check_filter(std::string_view topic) const {
    if (mqtt_filter.empty()) return true;
    const auto filter_levels = levels(mqtt_filter);
    const auto topic_levels = levels(topic);
    for (std::size_t i = 0; i < filter_levels.size(); ++i) {
        // Tested before the topic's length, so "a/#" also matches "a" itself.
        if (filter_levels[i] == "#") return true;
        if (i >= topic_levels.size()) return false;
        if (filter_levels[i] != topic_levels[i] && filter_levels[i] != "+") return false;
    }
    return topic_levels.size() == filter_levels.size();
}

void UIController::_update_mqtt_message_list() {
    std::vector<const ReceivedMessage*> rows;
    {
        std::lock_guard lock(intake_lock);
        // Swapping keeps the lock short: the model inserts the rows after it is released, while
        // the network thread queues into the emptied vector.
        rows.swap(lines_to_insert);
    }
    message_list_model->insert_at_top(rows);
    view->after(LIST_REFRESH_MS, [this] { _update_mqtt_message_list(); });
}

void UIController::_clear_messages() {
    paused = true;
    // The list lets go of its rows before the messages they point at are freed.
    message_list_model->clear();
    {
        std::lock_guard lock(intake_lock);
        lines_to_insert = {};
        // Reset under the same lock that frees the messages, so the status refresh cannot pick up
        // a dangling pointer.
        latest_message = nullptr;
        selected_message_id.reset();
        std::deque<ReceivedMessage>().swap(messages);
    }
    delete_text(view->status_list_text);
    paused = false;
}

void UIController::_update_app_status(const QString& string, bool error) {
    if (error) set_label(view->application_status_label, "ERROR:  " + string, Colour::red);
    else set_label(view->application_status_label, string, Colour::grey);
}

Value UIController::_decode_payload(std::string_view payload) { return parse_document(payload); }

}  // namespace pelworth
