#pragma once

#include <QAction>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/client/mqtt_client.h"
#include "core/recording/recorder.h"
#include "core/recording/recording_reader.h"
#include "ui/common/worker.h"
#include "ui/connection/connection_controller.h"
#include "ui/monitor/monitor_controller.h"
#include "ui/window/status_line.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// Recordings in the window: recording every message into a new SQLite file while the footer
// shows the file, the count and the size, and opening a recording in place of the broker, so that
// the list, the filter, the status area and the plots show its messages.
class RecordingController : public QObject {
  public:
    static constexpr int REFRESH_MS = 500;

    RecordingController(UIView& view, StatusLine& status_line, MqttClient& mqtt,
                        MonitorController& monitor, ConnectionController& connection);
    // Stops the recording, after the last message that the tap handed over.
    ~RecordingController() override;

    // Records every message received from now on into `path`, which must not exist. The session
    // row names `broker`, or the broker of the last connect. Throws RecordingError naming the
    // file when it cannot.
    void record_into(const std::filesystem::path& path,
                     const std::optional<std::string>& broker = std::nullopt);
    // The file is closed on a worker; the status line says how many messages it holds.
    void stop_recording();
    const Recorder* recorder() const { return recorder_.get(); }

    // Ends the broker connection and shows the recording's messages instead, read on a worker.
    // Throws RecordingError naming the file when it is not a recording that can be read.
    void open_recording(const std::filesystem::path& path);
    bool opening() const { return open_worker_.busy(); }

  private:
    void refresh();
    void show_recording_state();
    void choose_file_to_record();
    void choose_file_to_open();
    void stop_opening();

    UIView& view_;
    StatusLine& status_line_;
    MqttClient& mqtt_;
    MonitorController& monitor_;
    ConnectionController& connection_;
    QAction* record_action_;
    QAction* stop_action_;
    QAction* open_action_;
    std::unique_ptr<Recorder> recorder_;
    // While a recording listens to the tap.
    std::optional<MessageTap::Ticket> tap_ticket_;
    // The footer's recording label shows why the last recording stopped.
    bool failure_shown_ = false;
    QTimer refresh_timer_;
    // Of the recording being opened: what it holds and how many of them have been read.
    QString opened_name_;
    std::shared_ptr<std::atomic<std::uint64_t>> opened_total_;
    std::shared_ptr<std::atomic<std::uint64_t>> opened_read_;
    Worker open_worker_;
    Worker stop_worker_;
};

}  // namespace pelworth
