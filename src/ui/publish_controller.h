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

#include "core/broker/mqtt_client.h"
#include "core/broker/publication.h"
#include "ui/gui_relay.h"
#include "ui/monitor_controller.h"
#include "ui/publish_window.h"
#include "ui/status_line.h"
#include "ui/ui_view.h"
#include "ui/worker.h"

namespace pelworth {

// Acting on the broker: the publish window (Ctrl+P in the MQTT tab), "Publish Again…" and
// "Clear Retained Message" on a row, the outcome of each message, repeats, waiting for a reply,
// and the history and libraries of messages. What is sent comes back through the subscription
// like any message.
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
    void stop_repeat();
    // The row's message in the window's fields.
    void publish_again(std::size_t message);
    // After the user confirms, an empty retained message to the row's topic; `confirm` false
    // skips the question.
    void clear_retained(std::size_t message, bool confirm = true);

    // The history as it stands, newest first, into a file; and a file's messages into it.
    // Both read or write on a worker and say how it went in the outcome.
    void save_library(const std::filesystem::path& file);
    void open_library(const std::filesystem::path& file);
    bool reading_library() const { return library_worker_.busy(); }

  private:
    struct RepeatResult {
        std::uint64_t sent = 0;
        std::uint64_t acknowledged = 0;
        std::uint64_t refused = 0;
        std::chrono::milliseconds took{0};
        std::optional<std::string> failure;
    };

    void bind_window();
    void show_outcome(const QString& text, bool failed = false);
    void note_payload(const Publication& message);
    void format_json();
    // False when the message could not be handed over, which the outcome then says.
    bool send_once(Publication message);
    void left(unsigned attempt, long long ms, int reason_code);
    // Throws PayloadError for a reply topic that cannot be waited on.
    void await_reply(Publication& message);
    void stop_waiting_for_reply();
    void start_repeat(const Publication& message, int count, int interval_ms, bool fill_in);
    void repeat_ended(const RepeatResult& result, int count, int qos);
    void show_progress();
    void add_to_history(const Publication& message);
    void load_from_history(int row);
    void choose_library_to_save();
    void choose_library_to_open();

    UIView& view_;
    MonitorController& monitor_;
    StatusLine& status_line_;
    MqttClient& mqtt_;
    QPointer<PublishWindow> window_;
    std::vector<Publication> history_;  // newest first, as the list shows it

    // Each single publish is an attempt; an acknowledgement of an earlier one is not shown.
    unsigned attempt_ = 0;
    struct Awaited {
        Publisher::Ticket ticket;
        int qos;
    };
    std::optional<Awaited> awaited_;
    QTimer acknowledgement_timer_;

    std::optional<int> reply_ticket_;
    std::chrono::steady_clock::time_point request_sent_;
    QTimer reply_timer_;

    std::shared_ptr<std::atomic<std::uint64_t>> repeat_sent_;
    int repeat_count_ = 0;
    Publication repeat_message_;  // as written, for the history once one has been sent
    QTimer progress_timer_;
    Worker repeat_worker_;
    Worker library_worker_;
    // Last, so that it goes first: nothing that it still holds reaches the rest.
    GuiRelay relay_;
};

}  // namespace pelworth
