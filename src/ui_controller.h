#pragma once

#include <QObject>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "message_list_model.h"
#include "mqtt_client.h"
#include "options.h"
#include "received_message.h"
#include "ui_view.h"

namespace pelworth {

// What the connection watch last told the user: it reports a drop once, and the recovery once.
enum class ConnectionWatch { silent, drop_reported };

// Connects the window to the broker client and the REST client: the message intake and its
// filter, the list and status refreshes, the connection control and the REST tab. One instance.
class UIController : public QObject {
public:
    static constexpr int LIST_REFRESH_MS = 500;
    static constexpr int STATUS_REFRESH_MS = 500;
    static constexpr int CONNECTION_WATCH_MS = 3000;

    explicit UIController(const std::optional<std::string>& filter);
    ~UIController() override;

    void start_application();

    // Message intake; the handler runs on the network thread.
    void mqtt_message_handler(const MqttMessage& mqtt_message);
    void set_filter(const std::optional<std::string>& filter = std::nullopt);
    bool _check_filter(std::string_view topic) const;
    void _update_mqtt_message_list();
    void _clear_messages();
    void _update_app_status(const QString& string, bool error = false);
    void _register_mqtt_handlers();
    void _configure_gui();
    static Value _decode_payload(std::string_view payload);

    // Message status.
    void _update_message_status();
    void show_live_status();
    void _print_dictionary(const Value& dictionary, int padding, std::string& out) const;

    // Connection control.
    void connect_to_broker_address(const Options* args = nullptr);
    std::optional<std::string> check_args(const Options* args) const;
    void _update_mqtt_connection_status(bool connected = false, const QString& address = QString());
    void _check_for_disconnect();

    // REST tab.
    void send_request();
    void copy_response();
    // Replaces the response area's text. A large text becomes a document on a worker thread and
    // is swapped in when ready, so that the window does not stop for seconds while Qt lays it out.
    void show_response(const QString& text);

    std::unique_ptr<UIView> view;
    MessageListModel* message_list_model;
    std::unique_ptr<TextSelection> selected_request_type;
    // Set only while the list is being cleared; the intake drops every message meanwhile.
    std::atomic<bool> paused{false};
    ConnectionWatch connection_watch = ConnectionWatch::silent;
    bool started_with_args = false;

    // Guarded by intake_lock: what the network thread hands to the GUI thread. Every accepted
    // message is kept in arrival order; a deque, so that the rows and the latest message can point
    // at it without a lookup by id, and growth never rehashes or moves what is kept.
    mutable std::mutex intake_lock;
    std::deque<ReceivedMessage> messages;
    std::vector<const ReceivedMessage*> lines_to_insert;
    const ReceivedMessage* latest_message = nullptr;
    std::string mqtt_filter;

    std::optional<MessageId> selected_message_id;

private:
    void configure_rest_tab();
    // The address that the broker client holds, as the dialog and the connection label show it.
    static std::string held_broker_address();
    // Shows an error in the status line from any thread without waiting for the GUI thread.
    void post_status_error(const QString& text);
    void adopt_response_document(unsigned long generation, QTextDocument* document);

    std::atomic<bool> malformed_notice_pending_{false};
    std::thread response_preparation_;
    // The response whose document is being prepared, for a copy made before it is shown.
    std::optional<QString> response_in_preparation_;
    unsigned long response_generation_ = 0;
};

}  // namespace pelworth
