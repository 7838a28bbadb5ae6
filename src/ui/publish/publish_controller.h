#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/client/mqtt_client.h"
#include "core/message/publication.h"
#include "ui/common/gui_relay.h"
#include "ui/common/worker.h"
#include "ui/monitor/monitor_controller.h"
#include "ui/publish/publish_history.h"
#include "ui/publish/publish_window.h"
#include "ui/publish/repeat_sender.h"
#include "ui/publish/reply_wait.h"
#include "ui/window/status_line.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// Acting on the broker: the publish window (Ctrl+P in the MQTT tab), "Publish Again…" and
// "Clear Retained Message" on a row, and the form: one message at a time with its outcome. The
// history with its libraries, repeats and the wait for a reply are jobs of their own, which this
// controller owns and hands the window. What is sent comes back through the subscription like
// any message.
class PublishController : public QObject {
  public:
    static constexpr int ACKNOWLEDGEMENT_TIMEOUT_S = 10;

    PublishController(UIView& view, MonitorController& monitor, StatusLine& status_line,
                      MqttClient& mqtt);
    ~PublishController() override;

    // Opens the window, or raises it when it is open.
    PublishWindow& open_window();
    // The window once it has been opened.
    PublishWindow* window() const { return window_; }

    // The Publish button: one message, or a repeat when the count is more than one.
    void publish();
    void stop_repeat() { repeat_.stop(); }
    // The row's message in the window's fields.
    void publish_again(std::size_t message);
    // After the user confirms, an empty retained message to the row's topic; `confirm` false
    // skips the question.
    void clear_retained(std::size_t message, bool confirm = true);

    // The history as it stands, newest first, into a file; and a file's messages into it.
    // Both read or write on a worker and say how it went in the outcome.
    void save_library(const std::filesystem::path& file) { history_.save_library(file); }
    void open_library(const std::filesystem::path& file) { history_.open_library(file); }
    bool reading_library() const { return history_.reading_library(); }

  private:
    void bind_window();
    void show_outcome(const QString& text, bool failed = false);
    void note_payload(const Publication& message);
    void format_json();
    // False when the message could not be handed over, which the outcome then says.
    bool send_once(Publication message);
    void left(unsigned attempt, long long ms, int reason_code);

    UIView& view_;
    MonitorController& monitor_;
    StatusLine& status_line_;
    MqttClient& mqtt_;
    QPointer<PublishWindow> window_;

    // Each single publish is an attempt; an acknowledgement of an earlier one is not shown.
    unsigned attempt_ = 0;
    struct Awaited {
        Publisher::Ticket ticket;
        int qos;
    };
    std::optional<Awaited> awaited_;
    QTimer acknowledgement_timer_;

    // After the window, which they show their work in.
    PublishHistory history_{window_};
    RepeatSender repeat_{window_, mqtt_, history_};
    ReplyWait reply_{window_, mqtt_};
    // Last, so that it goes first: nothing that it still holds reaches the rest.
    GuiRelay relay_;
};

}  // namespace pelworth
