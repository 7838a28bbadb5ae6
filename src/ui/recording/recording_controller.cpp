/*
 * Moves MQTT messages into and out of recording files, with the slow work on workers. Recording
 * hooks a callback into the client's tap that feeds a Recorder; stopping unhooks it, then hands
 * the Recorder to stop_worker_, whose completion reports the count or the failure. Opening goes
 * the other way: a reader on open_worker_ delivers the stored messages to the monitor and counts
 * them in shared atomics. One timer drives refresh() for both, so either side stops it only when
 * the other is idle. A null recorder_ means that nothing is being recorded.
 */
#include "ui/recording/recording_controller.h"

#include <QDateTime>
#include <QFileDialog>
#include <QLocale>
#include <QMenu>

#include "core/common/thread_priority.h"
#include "core/recording/offline_messages.h"
#include "core/recording/sqlite_database.h"

namespace pelworth {

namespace {

constexpr const char* FILE_TYPES = "Recordings (*.sqlite *.db);;All files (*)";

QString name_of(const std::filesystem::path& path) {
    return QString::fromStdString(path.filename().string());
}

QString count_text(std::uint64_t count) {
    return QLocale::c().toString(static_cast<qulonglong>(count)).replace(',', QChar(0x202F));
}

// Takes microseconds since the epoch and shows local time to the second: 1500000 becomes 1500 ms,
// which shows as one second past the epoch.
QString time_text(std::int64_t us) {
    return QDateTime::fromMSecsSinceEpoch(us / 1000).toString("yyyy-MM-dd HH:mm:ss");
}

std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the worker found in the file, for the footer.
struct Opened {
    std::uint64_t read = 0;
    // First and last message time in microseconds since the epoch; when empty, the footer leaves
    // the time range out.
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    // When set, the footer ignores the other two fields and the status line shows this text.
    std::optional<std::string> failure;
};

}  // namespace

RecordingController::RecordingController(UIView& view, StatusLine& status_line, MqttClient& mqtt,
                                         MonitorController& monitor,
                                         ConnectionController& connection)
    : view_(view),
      status_line_(status_line),
      mqtt_(mqtt),
      monitor_(monitor),
      connection_(connection) {
    QMenu* menu = view_.mqtt_recording_button->menu();
    record_action_ = menu->addAction("Record…", this, [this] { choose_file_to_record(); });
    stop_action_ = menu->addAction("Stop Recording", this, [this] { stop_recording(); });
    open_action_ = menu->addAction("Open Recording…", this, [this] { choose_file_to_open(); });
    refresh_timer_.setInterval(REFRESH_MS);
    connect(&refresh_timer_, &QTimer::timeout, this, [this] { refresh(); });
    // A live connection takes the list back from a recording being opened.
    connection_.add_connect_listener([this] {
        stop_opening();
        // The label is left alone while it shows a running recording, which goes on across a
        // connect, or the reason why the last one failed.
        if (!recorder_ && !failure_shown_) view_.mqtt_recording_label->clear();
    });
    show_recording_state();
}

// The order matters: the opening worker uses the monitor and goes first, and the tap callback
// holds a bare pointer to the Recorder, so it must be gone before recorder_ is destroyed with the
// members.
RecordingController::~RecordingController() {
    open_worker_.finish();
    if (tap_ticket_) mqtt_.tap().remove(*tap_ticket_);
    stop_worker_.finish();
}

void RecordingController::record_into(const std::filesystem::path& path,
                                      const std::optional<std::string>& broker) {
    // The running recording ends before the new file is tried, so it does not resume if the
    // Recorder's constructor throws. In that case recorder_ and tap_ticket_ both stay empty, which
    // is the idle state.
    if (recorder_) stop_recording();
    const RecordingSession session{.broker = broker.value_or(mqtt_.settings().address()),
                                   .started_at_us = now_us(),
                                   .program_version = PELWORTH_VERSION,
                                   .filter = monitor_.filter()};
    recorder_ = std::make_unique<Recorder>(path, session);
    failure_shown_ = false;
    // The callback captures the bare pointer, not ownership. Whoever releases or moves recorder_
    // must remove this ticket first.
    tap_ticket_ =
        mqtt_.tap().add([recorder = recorder_.get()](
                            std::string_view topic, std::string_view payload, Delivery delivery,
                            const std::optional<MessageProperties>& properties) {
            recorder->record(received_now(topic, payload, delivery, properties));
        });
    status_line_.show("Recording every message into " +
                      QString::fromStdString(std::filesystem::absolute(path).string()));
    show_recording_state();
    refresh_timer_.start();
}

void RecordingController::stop_recording() {
    if (!recorder_) return;
    // The tap lets go first, so that the recorder gets nothing more once it stops.
    mqtt_.tap().remove(*tap_ticket_);
    tap_ticket_.reset();
    // What waits is written on a worker: a slow disk must not hold the window.
    std::shared_ptr<Recorder> stopping(std::move(recorder_));
    // recorder_ is null since the move, so show_recording_state() returns before it touches the
    // label; the old text has to be cleared here.
    view_.mqtt_recording_label->clear();
    show_recording_state();
    if (!opening()) refresh_timer_.stop();
    status_line_.show("Stopping the recording…");
    stop_worker_.run(
        this,
        [stopping](const std::atomic<bool>&) {
            // The same Recorder is handed on as the result, so its count and failure are read only
            // after stop() has returned.
            stopping->stop();
            return stopping;
        },
        [this](const std::shared_ptr<Recorder>& stopped) {
            const QString summary =
                QString("%1 messages recorded in %2")
                    .arg(count_text(stopped->count()), name_of(stopped->path()));
            if (const std::optional<std::string> failure = stopped->failure()) {
                const QString text =
                    "Recording stopped: " + QString::fromStdString(*failure) + " (" + summary + ")";
                status_line_.show(text, Severity::error);
                // The footer's status moves on with the next message; this stays until the user
                // records again, so that a stopped recording is not missed.
                if (!recorder_ && !opening()) {
                    // Stopping takes time, and record_into() may have stopped this recording just
                    // to start another, so the label is written only if nothing else has claimed
                    // it since.
                    set_label(view_.mqtt_recording_label, text, Colour::red);
                    failure_shown_ = true;
                }
            } else {
                status_line_.show(summary);
            }
        });
}

void RecordingController::refresh() {
    // A Recorder that fails is noticed here, at the next tick, and takes the normal stop path,
    // whose completion shows the reason.
    if (recorder_ && recorder_->failure()) stop_recording();
    show_recording_state();
    // Runs after show_recording_state(), so the progress of an opening replaces the recording text
    // while both are active. Until the worker has counted the messages, it reads "0 of 0".
    if (opening() && opened_read_)
        view_.mqtt_recording_label->setText(
            QString("Opening %1: %2 of %3 messages…")
                .arg(opened_name_, count_text(*opened_read_), count_text(*opened_total_)));
}

// The menu follows from recorder_ alone. Without a recording the label is not touched, since it
// may hold a failure or the name of an opened file.
void RecordingController::show_recording_state() {
    record_action_->setEnabled(!recorder_);
    stop_action_->setEnabled(recorder_ != nullptr);
    if (!recorder_) return;
    set_label(view_.mqtt_recording_label,
              QString("● Recording to %1: %2 messages, %3")
                  .arg(name_of(recorder_->path()), count_text(recorder_->count()),
                       QLocale::c().formattedDataSize(static_cast<qint64>(recorder_->size_bytes()),
                                                      1, QLocale::DataSizeSIFormat)),
              Colour::red);
}

void RecordingController::open_recording(const std::filesystem::path& path) {
    // Built before anything else changes: if the constructor throws, the connection, the list and
    // an opening under way are left as they were.
    auto reader = std::make_shared<RecordingReader>(path);
    stop_opening();
    connection_.disconnect();
    const auto span = reader->time_span();
    monitor_.clear_messages(span ? std::optional(std::chrono::system_clock::time_point(
                                       std::chrono::microseconds(span->first)))
                                 : std::nullopt);
    opened_name_ = name_of(path);
    failure_shown_ = false;
    // Each opening gets counters of its own, shared with its worker, so stop_opening() can drop
    // the controller's reference while the worker still writes to its copy.
    opened_total_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    opened_read_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    set_label(view_.mqtt_recording_label, QString("Opening %1…").arg(opened_name_), Colour::grey);
    refresh_timer_.start();
    open_worker_.run(
        this,
        [reader, &monitor = monitor_, read = opened_read_,
         total = opened_total_](const std::atomic<bool>& cancelled) {
            // Three threads busy on two cores held the window's timer up to 18 ms.
            lower_this_threads_priority();
            Opened opened;
            try {
                *total = reader->count();
                opened.read = deliver_recording(
                    *reader,
                    [&monitor](const MqttMessage& message) {
                        monitor.mqtt_message_handler(message);
                    },
                    cancelled, [read](std::uint64_t count) { *read = count; });
                opened.span = reader->time_span();
            } catch (const RecordingError& e) {
                // An exception ends here and travels as text in the result. opened.read then stays
                // 0, even if some messages were already delivered.
                opened.failure = e.what();
            }
            return opened;
        },
        [this](const Opened& opened) {
            if (!recorder_) refresh_timer_.stop();
            // Runs before the failure check, so the list is also updated when reading broke off
            // partway.
            monitor_.update_mqtt_message_list();
            if (opened.failure) {
                status_line_.show(QString::fromStdString(*opened.failure), Severity::error);
                view_.mqtt_recording_label->clear();
                return;
            }
            QString text =
                QString("Opened %1: %2 messages").arg(opened_name_, count_text(opened.read));
            if (opened.span)
                text += QString(", %1 to %2")
                            .arg(time_text(opened.span->first), time_text(opened.span->second));
            set_label(view_.mqtt_recording_label, text, Colour::grey);
            // The recording label says what was opened; the status line does not repeat it.
            status_line_.show(
                "Showing a recording: connect to a broker to return to live messages");
        });
}

void RecordingController::stop_opening() {
    open_worker_.finish();
    // refresh() tests this pointer before it reads either counter, so resetting it alone ends the
    // progress text.
    opened_read_.reset();
}

void RecordingController::choose_file_to_record() {
    const QString file = QFileDialog::getSaveFileName(
        &view_, "Record Messages", QString(), FILE_TYPES, nullptr,
        // A recording never replaces a file: the refusal says so, no dialog asks.
        QFileDialog::DontConfirmOverwrite);
    // An empty name means that the user cancelled the dialog.
    if (file.isEmpty()) return;
    try {
        record_into(file.toStdString());
    } catch (const RecordingError& e) {
        status_line_.show(e.what(), Severity::error);
    }
}

void RecordingController::choose_file_to_open() {
    const QString file =
        QFileDialog::getOpenFileName(&view_, "Open Recording", QString(), FILE_TYPES);
    if (file.isEmpty()) return;
    // Called from a menu action, so the error is turned into a status message here and does not
    // escape into Qt's event loop.
    try {
        open_recording(file.toStdString());
    } catch (const RecordingError& e) {
        status_line_.show(e.what(), Severity::error);
    }
}

}  // namespace pelworth
