/*
 * Writes the listed messages to a file on a worker, one export at a time. The work counts what it
 * has written in a shared atomic, which a timer on this side reads to show a percentage. The work
 * also reads the monitor's store by reference, so it has to end before the store is cleared or
 * this object goes.
 */
#include "ui/monitor/export_controller.h"

#include <QFileDialog>

#include "core/common/error.h"
#include "core/monitor/message_export.h"

namespace pelworth {

namespace {

// The dialog hands back the chosen filter's text, which choose_file() compares with these, so both
// uses must share one string.
const QString JSON_LINES_FILTER = "JSON Lines (*.jsonl)";
const QString CSV_FILTER = "CSV (*.csv)";

// How an export ended: its count, cancelled, or why it failed.
struct Exported {
    std::size_t count = 0;
    bool cancelled = false;
    std::string failure;
};

}  // namespace

ExportController::ExportController(UIView& view, MonitorController& monitor,
                                   StatusLine& status_line)
    : view_(view), monitor_(monitor), status_line_(status_line) {
    connect(view_.mqtt_export_button, &QToolButton::clicked, this, [this] { choose_file(); });
    progress_timer_.setInterval(PROGRESS_MS);
    connect(&progress_timer_, &QTimer::timeout, this, [this] { show_progress(); });
    // The messages being written are about to be forgotten.
    monitor_.add_before_clear_listener([this] {
        if (!worker_.busy()) return;
        // Finishing here, before the clear goes on, keeps the work from reading messages that are
        // being removed.
        worker_.finish();
        progress_timer_.stop();
        status_line_.show("The export was stopped: the list was cleared", Severity::error);
    });
}

ExportController::~ExportController() { worker_.finish(); }

void ExportController::choose_file() {
    QString filter;
    QString file = QFileDialog::getSaveFileName(&view_, "Export Messages", QString(),
                                                JSON_LINES_FILTER + ";;" + CSV_FILTER, &filter);
    if (file.isEmpty()) return;
    // Only a name without a suffix gets one: "log" with the CSV filter becomes "log.csv", while
    // "log.txt" stays.
    if (QFileInfo(file).suffix().isEmpty()) file += filter == CSV_FILTER ? ".csv" : ".jsonl";
    export_to(file);
}

void ExportController::export_to(const QString& file) {
    // Refused before total_ and written_ change, since the running export's progress still relies
    // on them.
    if (worker_.busy()) {
        status_line_.show("An export is still being written", Severity::error);
        return;
    }
    ExportSelection selection = monitor_.list_model().shown_messages();
    // The size is taken now because the selection is moved into the work below.
    total_ = selection.size();
    written_ = std::make_shared<std::atomic<std::size_t>>(0);
    const std::string path = file.toStdString();
    show_progress();
    progress_timer_.start();
    worker_.run(
        this,
        [&store = monitor_.store(), selection = std::move(selection), path,
         written = written_](const std::atomic<bool>& cancelled) {
            Exported outcome;
            try {
                outcome.cancelled = !export_messages(store, selection, export_format_for(path),
                                                     path, cancelled, *written);
                // The count is read after the writing has ended, so it is final.
                outcome.count = *written;
            } catch (const Error& e) {
                outcome.failure = e.what();
            }
            return outcome;
        },
        [this, file](const Exported& outcome) {
            progress_timer_.stop();
            // A failure is reported first; a cancelled export says nothing here, which leaves the
            // message of the clear listener standing.
            if (!outcome.failure.empty())
                status_line_.show(QString::fromStdString(outcome.failure), Severity::error);
            else if (!outcome.cancelled)
                status_line_.show(
                    QString("Exported %1 to %2").arg(counted(outcome.count, "message"), file));
        });
}

void ExportController::show_progress() {
    const std::size_t done = written_ ? written_->load() : 0;
    // Whole-number division rounds down: 999 of 1000 shows 99, so 100 means all are written. An
    // empty selection shows 100 rather than dividing by zero.
    status_line_.show(QString("Exporting %1… %2%")
                          .arg(counted(total_, "message"))
                          .arg(total_ == 0 ? 100 : done * 100 / total_));
}

}  // namespace pelworth
