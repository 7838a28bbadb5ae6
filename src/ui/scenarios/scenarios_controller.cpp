/*
 * Plays scenario files on a worker and feeds their rows, step results and final counts to a window
 * that may be closed or stopped in the middle of a run. run() gathers the path and services on the
 * GUI thread, run_all() reads and plays the scenarios on the worker, and post() carries the
 * updates back. The generation number ties them together: run() and stop() both raise it, so an
 * update queued under an older number is dropped. The message watch stays attached until
 * finished(), stop() or the destructor detaches it.
 */
#include "ui/scenarios/scenarios_controller.h"

#include <QFileDialog>

#include "core/scenario/scenario_file.h"

namespace pelworth {

ScenariosController::ScenariosController(UIView& view, MqttClient& mqtt, RestClient& rest)
    : view_(view), mqtt_(mqtt), rest_(rest), relay_(new GuiRelay(this)) {
    connect(view_.mqtt_scenarios_button, &QAbstractButton::clicked, this,
            [this] { open_window(); });
}

// The worker ends first because run_all() uses this object and its watch. The tap's callback
// captures this object too, so it has to be removed before the members go.
ScenariosController::~ScenariosController() {
    worker_.finish();
    stop_watching();
}

// The watch listens only while a run goes on, so that the monitor's messages cost nothing more
// meanwhile.
void ScenariosController::start_watching() {
    // A second call keeps the first ticket. Adding another listener would overwrite it, and the
    // first could then no longer be removed.
    if (tap_ticket_) return;
    tap_ticket_ =
        mqtt_.tap().add([this](std::string_view topic, std::string_view payload, Delivery delivery,
                               const std::optional<MessageProperties>& properties) {
            watch_.offer(topic, payload, delivery.retain, properties);
        });
}

void ScenariosController::stop_watching() {
    if (tap_ticket_) mqtt_.tap().remove(*tap_ticket_);
    // With the ticket cleared, a repeated call does nothing, as when the destructor follows
    // finished().
    tap_ticket_.reset();
}

ScenariosWindow* ScenariosController::open_window() {
    // Closing the window deletes it and turns the QPointer null, so the next call builds and
    // connects a new one. A window still open is only brought to the front.
    if (!window_) {
        window_ = new ScenariosWindow(&view_);
        window_->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the window stops its run.
        connect(window_, &QObject::destroyed, this, [this] { stop(); });
        connect(window_->run, &QPushButton::clicked, this, [this] { run(); });
        connect(window_->run_again, &QPushButton::clicked, this, [this] { run(); });
        connect(window_->stop, &QPushButton::clicked, this, [this] { stop(); });
        connect(window_->open_file, &QPushButton::clicked, this, [this] {
            const QString file = QFileDialog::getOpenFileName(
                window_, "Open Scenario", QString(), "Scenarios (*.yaml *.yml);;All files (*)");
            if (!file.isEmpty()) window_->path->setText(file);
        });
        connect(window_->open_folder, &QPushButton::clicked, this, [this] {
            const QString folder =
                QFileDialog::getExistingDirectory(window_, "Open Scenario Folder");
            if (!folder.isEmpty()) window_->path->setText(folder);
        });
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    return window_;
}

void ScenariosController::run() {
    if (!window_) return;
    const std::string path = window_->path->text().trimmed().toStdString();
    if (path.empty()) {
        window_->outcome->setText("Name a scenario file or a folder of them");
        return;
    }
    // The earlier run has to be over before its rows are cleared. Updates it left queued carry an
    // old number: if the first run had 1 and a stop made it 2, this run posts under 3 and a late 1
    // is ignored.
    worker_.finish();
    const unsigned long generation = ++generation_;
    window_->steps->clear();
    window_->details->clear();
    window_->outcome->setText("Running…");
    set_running(true);
    start_watching();
    // Read here: the REST tab may change them while the run goes on.
    ScenarioServices services;
    services.publisher = &mqtt_.publisher();
    services.watch = &watch_;
    services.base_url = rest_.get_base_url();
    services.headers = rest_.command_line_headers();
    services.ca_file = rest_.ca_file();
    // The work holds its own copies of the path and services, since run() returns while it goes
    // on. The watch and the publisher go by pointer and must outlive it.
    worker_.run(
        this,
        [this, path, generation, services](const std::atomic<bool>& cancelled) {
            return run_all(path, services, generation, cancelled);
        },
        [this](const Outcome& outcome) { finished(outcome); });
}

// Runs on the worker, so it reaches the window's widgets through post() alone. The files are all
// read before the first step is played: one that raises ScenarioFileError ends the run with its
// message and no step done.
ScenariosController::Outcome ScenariosController::run_all(const std::string& path,
                                                          const ScenarioServices& services,
                                                          unsigned long generation,
                                                          const std::atomic<bool>& cancelled) {
    std::vector<Scenario> scenarios;
    try {
        for (const auto& file : scenario_files({path}))
            scenarios.push_back(read_scenario(file, from_process_environment));
    } catch (const ScenarioFileError& e) {
        return Outcome{.failure = e.what()};
    }
    for (const Scenario& scenario : scenarios) {
        QStringList steps;
        for (const ScenarioStep& step : scenario.steps) steps << QString::fromStdString(step.name);
        // The rows are posted in the vector's order and ahead of the results, so that index i in
        // the loop below is also the scenario's top-level row.
        post(generation, [name = QString::fromStdString(scenario.name),
                          file = QString::fromStdString(scenario.file.string()), steps](
                             ScenariosWindow& window) { window.add_scenario(name, file, steps); });
    }
    Outcome outcome;
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        const ScenarioResult result =
            run_scenario(scenarios[i], services, cancelled, [&](const StepResult& step) {
                // The result is captured by value because the call runs later, when the runner's
                // reference may no longer hold.
                post(generation, [i, step](ScenariosWindow& window) {
                    window.show_step(static_cast<int>(i), step);
                });
            });
        outcome.passed += result.count(StepResult::Outcome::passed);
        outcome.failed += result.count(StepResult::Outcome::failed);
        outcome.skipped += result.count(StepResult::Outcome::skipped);
    }
    return outcome;
}

void ScenariosController::post(unsigned long generation,
                               std::function<void(ScenariosWindow&)> call) {
    relay_->post([this, generation, call = std::move(call)] {
        // Both tests are made when the call runs, not when it is queued, since a stop or a close
        // can fall in between. The current number is read here and not on the worker, so it needs
        // no lock.
        if (generation == generation_ && window_) call(*window_);
    });
}

void ScenariosController::stop() {
    // Closing the window also leads here, with the QPointer already null. When no run is in
    // flight, the last run's outcome stays on show.
    if (!worker_.busy()) return;
    ++generation_;
    worker_.cancel();
    stop_watching();
    set_running(false);
    if (window_) window_->outcome->setText("Stopped");
}

void ScenariosController::set_running(bool running) {
    if (!window_) return;
    window_->run->setEnabled(!running);
    window_->run_again->setEnabled(!running);
    window_->stop->setEnabled(running);
}

void ScenariosController::finished(const Outcome& outcome) {
    stop_watching();
    set_running(false);
    if (!window_) return;
    if (outcome.failure) {
        window_->outcome->setText(QString::fromStdString(*outcome.failure));
        return;
    }
    QString text = QString("%1 passed, %2 failed").arg(outcome.passed).arg(outcome.failed);
    // Skipped steps are mentioned only if there were some: counts of 3, 1 and 2 read "3 passed, 1
    // failed, 2 skipped", while 4, 0 and 0 read "4 passed, 0 failed".
    if (outcome.skipped > 0) text += QString(", %1 skipped").arg(outcome.skipped);
    window_->outcome->setText(text);
}

}  // namespace pelworth
