/*
 * Drives one simulated fleet at a time from a window that it opens on request and that deletes
 * itself on closing. A run copies the broker's settings and the file name, then reads the file,
 * connects and publishes on the worker, while progress comes back through the relay and the
 * outcome through the worker's completion callback. Two flags end it: connecting watches the
 * worker's own, publishing watches the shared stopping_. The window can go at any moment, so
 * callbacks check window_ before they use it.
 */
#include "ui/fleet/fleet_controller.h"

#include <QFileDialog>

#include "core/fleet/fleet_file.h"
#include "core/fleet/fleet_run.h"

namespace pelworth {

namespace {

// How a run ended, for the window: its summary, or why it could not run.
struct FleetOutcome {
    std::string text;
};

QString joined(const std::vector<std::string>& lines) {
    QString out;
    for (const std::string& line : lines)
        out += (out.isEmpty() ? "" : "\n") + QString::fromStdString(line);
    return out;
}

}  // namespace

FleetController::FleetController(UIView& view, MqttClient& mqtt)
    : view_(view), mqtt_(mqtt), relay_(new GuiRelay(this)) {
    connect(view_.mqtt_fleet_button, &QAbstractButton::clicked, this, [this] { open_window(); });
}

FleetController::~FleetController() {
    // The flag goes up first, so that a run still publishing can end while finish() deals with the
    // worker.
    if (stopping_) *stopping_ = true;
    worker_.finish();
}

// window_ turns null when the window closes, so the next call builds a new one; otherwise the open
// window only comes to the front.
FleetWindow* FleetController::open_window() {
    if (!window_) {
        window_ = new FleetWindow(&view_);
        window_->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the window ends its run.
        connect(window_, &QObject::destroyed, this, [this] { stop(); });
        connect(window_->run, &QPushButton::clicked, this, [this] { run(); });
        connect(window_->stop, &QPushButton::clicked, this, [this] { stop(); });
        connect(window_->browse, &QPushButton::clicked, this, [this] {
            const QString file = QFileDialog::getOpenFileName(
                window_, "Simulate Fleet", QString(), "Fleets (*.yaml *.yml);;All files (*)");
            // A cancelled dialog gives an empty name, which leaves the field as it was.
            if (!file.isEmpty()) window_->file->setText(file);
        });
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    return window_;
}

void FleetController::run() {
    if (!window_ || worker_.busy()) return;
    if (!mqtt_.connected()) {
        window_->outcome->setText("Not connected: the fleet publishes to the window's broker");
        return;
    }
    const BrokerSettings broker = mqtt_.settings();
    FleetConnectSettings settings;
    settings.host = broker.BROKER_IP;
    settings.port = std::to_string(broker.BROKER_PORT);
    settings.username = broker.USERNAME;
    settings.password = broker.PASSWORD;
    settings.transport = broker.TRANSPORT;
    settings.tls = mqtt_.tls();
    settings.version = mqtt_.version();
    const std::string file = window_->file->text().trimmed().toStdString();
    // Each run gets a flag of its own, shared with the work: one raised for the last run cannot
    // stop this one.
    stopping_ = std::make_shared<std::atomic<bool>>(false);
    set_running(true);
    window_->progress->setText("Connecting…");
    window_->outcome->clear();
    worker_.run(
        this,
        [this, file, settings, stopping = stopping_](const std::atomic<bool>& cancelled) {
            Fleet fleet;
            try {
                // Reading comes before connecting, so a file that cannot be read opens no
                // connection.
                fleet = read_fleet(file);
            } catch (const FleetFileError& e) {
                return FleetOutcome{e.what()};
            }
            FleetRun run(fleet, settings);
            try {
                run.connect(cancelled);
            } catch (const ConnectionError& e) {
                return FleetOutcome{e.what()};
            }
            const FleetSummary summary = run.run(*stopping, [&](const FleetCounts& counts) {
                relay_->post([this, line = QString::fromStdString(progress_line(fleet, counts))] {
                    if (window_) window_->progress->setText(line);
                });
            });
            std::vector<std::string> lines = summary_lines(fleet, summary);
            // An interrupted run still gives its summary, under a first line that says so.
            if (summary.interrupted) lines.insert(lines.begin(), "Stopped");
            return FleetOutcome{joined(lines).toStdString()};
        },
        [this](const FleetOutcome& outcome) {
            set_running(false);
            if (window_) window_->outcome->setText(QString::fromStdString(outcome.text));
        });
}

void FleetController::stop() {
    if (stopping_) *stopping_ = true;
    // With the window closed nobody waits for a summary, so the worker is cancelled too, which
    // also reaches a run still connecting.
    if (!window_) worker_.cancel();
}

void FleetController::set_running(bool running) {
    if (!window_) return;
    window_->run->setEnabled(!running);
    window_->stop->setEnabled(running);
}

}  // namespace pelworth
