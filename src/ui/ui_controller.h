#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/broker/mqtt_client.h"
#include "core/monitor/message_intake.h"
#include "core/options_record.h"
#include "core/record/console.h"
#include "core/rest/rest_client.h"
#include "ui/message_list_model.h"
#include "ui/plot_window.h"
#include "ui/ui_view.h"
#include "ui/worker.h"

namespace pelworth {

// What the connection watch last told the user: it reports a drop once and the recovery once, and
// keeps quiet while a connect attempt is on its way.
enum class ConnectionWatch { silent, drop_reported, connecting };

// Connects the window to the broker client and the REST client: the message intake and its
// filter, the list and status refreshes, the connection control and the REST tab. One instance.
// Deciding lives in core (the intake, topic matching, the status rendering); this class draws,
// and hands every network wait to a worker so that the window stays live.
class UIController : public QObject {
  public:
    static constexpr int LIST_REFRESH_MS = 500;
    static constexpr int STATUS_REFRESH_MS = 500;
    static constexpr int CONNECTION_WATCH_MS = 3000;

    UIController(MqttClient& mqtt, RestClient& rest, Console& console,
                 const std::optional<std::string>& filter);
    ~UIController() override;

    void start_application();
    UIView& view() { return *view_; }

    // Message intake; the handler runs on the network thread.
    void mqtt_message_handler(const MqttMessage& mqtt_message);
    void set_filter(const std::optional<std::string>& filter = std::nullopt);
    bool _check_filter(std::string_view topic) const;
    void _update_mqtt_message_list();
    void _clear_messages();
    void _update_app_status(const QString& string, bool error = false);

    // Message status.
    void _update_message_status();
    void show_live_status();

    // Plots: the status area's context menu offers one for each number on the line clicked.
    PlotWindow* open_plot(const std::string& topic, const MemberPath& member);
    const std::vector<QPointer<PlotWindow>>& plots() const { return plots_; }

    // Connection control. The attempt runs on a worker; the outcome reaches the window when it
    // ends.
    void connect_to_broker_address(const Options* args = nullptr);
    std::optional<std::string> check_args(const Options* args) const;
    void _update_mqtt_connection_status(bool connected = false, const QString& address = QString());
    void _check_for_disconnect();
    bool connecting() const { return connect_worker_.busy(); }
    bool started_with_args() const { return started_with_args_; }
    ConnectionWatch connection_watch() const { return connection_watch_; }

    // REST tab. The request runs on a worker; Send is disabled until its outcome is shown.
    void send_request();
    void copy_response();
    bool requesting() const { return request_worker_.busy(); }

  private:
    void _register_mqtt_handlers();
    void _configure_gui();
    void configure_rest_tab();
    // Shows an error in the status line from any thread without waiting for the GUI thread.
    void post_status_error(const QString& text);
    // How a connect attempt ended: accepted, refused by the broker, or not answered at all.
    enum class ConnectOutcome { connected, refused, failed };
    void show_connect_outcome(ConnectOutcome outcome, const std::string& address);
    void show_status_rendering(std::size_t index, const MessageId& id, const std::string& shown,
                               const std::optional<std::string>& failure);
    void show_status_menu(const QPoint& position);
    void show_request_outcome(const QString& status, Colour colour, const QString& body);
    // Replaces the response area's text. A large text becomes a document on a worker thread and
    // is swapped in when ready, so that the window does not stop while Qt lays it out.
    void show_response(const QString& text);
    void adopt_response_document(unsigned long generation, QTextDocument* document);

    MqttClient& mqtt_;
    RestClient& rest_;
    Console& console_;
    // Before the view, whose list model reads it until the view is gone.
    MessageIntake intake_;
    std::unique_ptr<UIView> view_;
    MessageListModel* message_list_model_;
    std::unique_ptr<TextSelection> selected_request_type_;
    bool started_with_args_ = false;
    ConnectionWatch connection_watch_ = ConnectionWatch::silent;

    std::optional<MessageId> selected_message_id_;
    // The kept message that the status area shows.
    std::optional<std::size_t> shown_message_;
    std::optional<MessageId> rendering_message_id_;
    std::vector<QPointer<PlotWindow>> plots_;
    std::atomic<bool> malformed_notice_pending_{false};

    QTimer list_refresh_timer_;
    QTimer status_refresh_timer_;
    QTimer connection_watch_timer_;

    Worker connect_worker_;
    Worker status_worker_;
    Worker request_worker_;
    // The whole response last shown, which the area may show only in part.
    QString response_text_;
    std::thread response_preparation_;
    unsigned long response_generation_ = 0;
};

}  // namespace pelworth
