#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/message/mqtt_message.h"
#include "core/monitor/message_intake.h"
#include "core/output/console.h"
#include "core/payload/member_value.h"
#include "ui/monitor/message_list_model.h"
#include "ui/monitor/message_status_controller.h"
#include "ui/monitor/plot_window.h"
#include "ui/window/status_line.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// The MQTT tab's monitor: takes each message from the dispatch thread into the intake, puts the
// kept ones at the top of the list every refresh, applies the topic filter, and owns the status
// area and the plot windows that read the same kept messages. Deciding what is kept lives in the
// intake; this class draws.
class MonitorController : public QObject {
  public:
    static constexpr int LIST_REFRESH_MS = 500;
    // What a right click on a row offers, given the row's kept message.
    using RowAction = std::function<void(std::size_t message)>;

    MonitorController(UIView& view, StatusLine& status_line, Console& console,
                      const std::optional<std::string>& filter);
    ~MonitorController() override;

    // On the dispatch thread.
    void mqtt_message_handler(const MqttMessage& mqtt_message);
    // A message that is not listed, for the topic tree; on the dispatch thread.
    void count_topic(std::string_view topic,
                     std::optional<std::chrono::system_clock::time_point> arrival) {
        intake_.count_topic(topic, arrival);
    }
    // The filter given, or the entry's text (untrimmed) when none is given or it is empty.
    void set_filter(const std::optional<std::string>& filter = std::nullopt);
    // Puts the rows kept since the last refresh at the top, and the plots' points after them.
    void update_mqtt_message_list();
    // Forgets every kept message: the list, the status area and the intake. See
    // MessageStore::clear for `beginning`.
    void clear_messages(
        std::optional<std::chrono::system_clock::time_point> beginning = std::nullopt);
    std::string filter() const { return intake_.filter(); }
    // Stops putting arrivals in the list while the user reads; the log, the echo, the store and a
    // recording go on, and the status line counts what came meanwhile.
    void set_list_paused(bool paused);
    bool list_paused() const { return message_list_model_->paused(); }

    MessageStatusController& status_area() { return *status_area_; }
    // Plots: the status area's context menu offers one for each number on the line clicked.
    PlotWindow* open_plot(const std::string& topic, const MemberPath& member);
    const std::vector<QPointer<PlotWindow>>& plots() const { return plots_; }

    // Told on the GUI thread once every kept message is forgotten.
    void add_clear_listener(std::function<void()> listener);
    // Told on the GUI thread before the kept messages are forgotten, by what still reads them.
    void add_before_clear_listener(std::function<void()> listener);
    MessageListModel& list_model() { return *message_list_model_; }

    // The rows' context menu offers the actions of the features in the order they were added.
    void add_row_action(const QString& text, RowAction action);
    const MessageStore& store() const { return intake_.store(); }
    const TopicTree& topics() const { return intake_.topics(); }

  private:
    void show_row_menu(const QPoint& position);
    void show_arrived_while_paused();

    UIView& view_;
    StatusLine& status_line_;
    Console& console_;
    // Before the list model and the plots, which read its store until they are gone.
    MessageIntake intake_;
    std::unique_ptr<MessageListModel> message_list_model_;
    std::unique_ptr<MessageStatusController> status_area_;
    std::vector<QPointer<PlotWindow>> plots_;
    std::vector<std::pair<QString, RowAction>> row_actions_;
    std::vector<std::function<void()>> clear_listeners_;
    std::vector<std::function<void()>> before_clear_listeners_;
    QTimer list_refresh_timer_;
    // Kept messages when the list was paused, and the count the status line shows.
    std::size_t kept_at_pause_ = 0;
    std::optional<std::size_t> arrived_shown_;
};

}  // namespace pelworth
