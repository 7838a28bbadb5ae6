/*
 * Sends a recording to the broker from a worker while the window shows how far it is. start()
 * checks the fields, makes a new set of shared flags and counters, and gives the job its own
 * references to them. The buttons write the pause and stop flags, the job writes the counts and
 * the latest notice, and a timer copies these to the window. finished() then replaces the running
 * texts with the result. The window can close at any moment, so code that touches it outside its
 * own signals checks the pointer first.
 */
#include "ui/recording/replay_controller.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QFileDialog>
#include <QMenu>
#include <climits>

#include "core/recording/sqlite_database.h"

namespace pelworth {

namespace {

// A higher niceness means a lower scheduling priority.
constexpr int REPLAY_NICENESS = 10;

}  // namespace

ReplayController::ReplayController(UIView& view, MqttClient& mqtt) : view_(view), mqtt_(mqtt) {
    view_.mqtt_recording_button->menu()->addAction("Replay Recording…", this,
                                                   [this] { open_window(); });
    progress_timer_.setInterval(PROGRESS_REFRESH_MS);
    connect(&progress_timer_, &QTimer::timeout, this, [this] { show_progress(); });
}

// The job ignores the flag that the worker passes it and watches stopping_ instead, so this must
// be set before finish(). It is null until the first start.
ReplayController::~ReplayController() {
    if (stopping_) *stopping_ = true;
    worker_.finish();
}

ReplayWindow* ReplayController::open_window() {
    // The window deletes itself when closed, which clears the QPointer, so the next call builds a
    // new one.
    if (!window_) {
        window_ = new ReplayWindow(&view_);
        window_->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the window stops its replay.
        connect(window_, &QObject::destroyed, this, [this] { stop(); });
        connect(window_->start, &QPushButton::clicked, this, [this] { start(); });
        connect(window_->stop, &QPushButton::clicked, this, [this] { stop(); });
        connect(window_->pause, &QPushButton::toggled, this,
                [this](bool paused) { set_paused(paused); });
        connect(window_->browse, &QPushButton::clicked, this, [this] {
            const QString file =
                QFileDialog::getOpenFileName(window_, "Replay Recording", QString(),
                                             "Recordings (*.sqlite *.db);;All files (*)");
            // A cancelled dialog leaves the earlier path in place.
            if (!file.isEmpty()) window_->file->setText(file);
        });
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    return window_;
}

void ReplayController::start() {
    // One replay at a time: a second start would replace the flags that the running one is
    // controlled by.
    if (!window_ || worker_.busy()) return;
    if (!mqtt_.connected()) {
        show_outcome("Not connected", true);
        return;
    }
    ReplaySettings settings{.speed = window_->speed(), .rewrite = {}};
    std::shared_ptr<RecordingReader> recording;
    try {
        // An empty field leaves the topics as recorded. A bad rewrite or an unreadable file is
        // reported here, before anything of the previous replay is replaced.
        if (!window_->topic_rewrite->text().isEmpty())
            settings.rewrite = TopicRewrite::parse(window_->topic_rewrite->text().toStdString());
        recording = std::make_shared<RecordingReader>(window_->file->text().toStdString());
    } catch (const Error& e) {
        show_outcome(e.what(), true);
        return;
    }
    sent_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    total_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    paused_ = std::make_shared<std::atomic<bool>>(false);
    stopping_ = std::make_shared<std::atomic<bool>>(false);
    notices_ = std::make_shared<Notices>();
    // A range of 0 to 0 makes the bar a busy indicator until the total is known. It also makes
    // show_progress() see a change when this recording has as many messages as the last.
    window_->progress->setRange(0, 0);
    window_->progress->setValue(0);
    set_running(true);
    show_outcome("Replaying…");
    progress_timer_.start();
    worker_.run(
        this,
        [recording, settings, &publisher = mqtt_.publisher(), sent = sent_, total = total_,
         paused = paused_, stopping = stopping_, notices = notices_](const std::atomic<bool>&) {
            // Behind the window and the intake, which must keep up with what comes back.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), REPLAY_NICENESS);
            // The count is taken in the job because it may be slow; a failure to read becomes an
            // outcome like any other.
            try {
                *total = recording->count();
                return Replay(*recording, publisher, settings)
                    .run(
                        *stopping, *paused, [sent](std::uint64_t count) { *sent = count; },
                        [notices](const std::string& notice) {
                            std::lock_guard lock(notices->lock);
                            notices->latest = notice;
                        });
            } catch (const RecordingError& e) {
                Replay::Outcome outcome;
                outcome.failure = e.what();
                return outcome;
            }
        },
        [this](const Replay::Outcome& outcome) { finished(outcome); });
}

void ReplayController::finished(const Replay::Outcome& outcome) {
    progress_timer_.stop();
    // What the broker got, which the progress, counting what was handed over, may run ahead of.
    *sent_ = outcome.sent;
    // This may write a "Replaying" text, so it must come before the final outcome below.
    show_progress();
    // An empty recording would leave the bar busy.
    if (window_ && window_->progress->maximum() == 0) window_->progress->setRange(0, 1);
    set_running(false);
    // Tested before the failure, so a replay that the user stopped reads as stopped even if it
    // also reports an error.
    if (*stopping_) {
        show_outcome(
            QString("Stopped after %1 of %2 messages").arg(outcome.sent).arg(total_->load()));
        return;
    }
    if (outcome.failure) {
        show_outcome(QString("%1 after %2 of %3 messages")
                         .arg(QString::fromStdString(*outcome.failure))
                         .arg(outcome.sent)
                         .arg(total_->load()),
                     true);
        return;
    }
    // With 100 sent, 97 acknowledged, 3 refused and 1 skipped, this gives "Replayed 100 messages;
    // the broker acknowledged 97 and refused 3; 1 row was not sent (…)", in red. With no
    // acknowledgements or refusals, that part is left out.
    QString text = QString("Replayed %1 messages").arg(outcome.sent);
    if (outcome.acknowledged > 0 || outcome.refused > 0)
        text += QString("; the broker acknowledged %1").arg(outcome.acknowledged);
    if (outcome.refused > 0) text += QString(" and refused %1").arg(outcome.refused);
    if (outcome.skipped > 0)
        text += QString("; %1 %2 not sent (%3)")
                    .arg(outcome.skipped)
                    .arg(outcome.skipped == 1 ? "row was" : "rows were")
                    .arg(QString::fromStdString(outcome.first_skipped.value_or("")));
    show_outcome(text, outcome.refused > 0 || outcome.skipped > 0);
}

void ReplayController::stop() {
    // A busy worker implies that start() has made stopping_, so it can be read here.
    if (!worker_.busy() || *stopping_) return;
    // The replay ends on its own thread and reports how far it came: the window never waits.
    *stopping_ = true;
    show_outcome("Stopping…");
}

void ReplayController::set_paused(bool paused) {
    if (paused_) *paused_ = paused;
    if (window_) window_->pause->setText(paused ? "Resume" : "Pause");
}

void ReplayController::set_running(bool running) {
    if (!window_) return;
    window_->start->setEnabled(!running);
    window_->stop->setEnabled(running);
    window_->pause->setEnabled(running);
    // Unchecking a pressed button emits toggled, which calls set_paused(false) and brings back the
    // text "Pause".
    if (!running) window_->pause->setChecked(false);
}

void ReplayController::show_outcome(const QString& text, bool failed) {
    if (window_) set_label(window_->outcome, text, failed ? Colour::red : Colour::green);
}

void ReplayController::show_progress() {
    // start() makes the counters, flags and notices together, so a set sent_ vouches for the
    // others.
    if (!window_ || !sent_) return;
    // The bar counts in int: 3000000000 messages are shown as 2147483647.
    const auto bounded = [](std::uint64_t count) {
        return static_cast<int>(std::min<std::uint64_t>(count, INT_MAX));
    };
    // The total is 0 until the job has counted. The range changes once, so this text is not
    // rewritten on each tick, and it precedes the value because the bar ignores a value outside
    // its range.
    if (*total_ > 0 && window_->progress->maximum() != bounded(*total_)) {
        window_->progress->setRange(0, bounded(*total_));
        show_outcome(QString("Replaying %1 messages…").arg(total_->load()));
    }
    window_->progress->setValue(bounded(*sent_));
    // While it runs, the latest notice (a long wait, a row left out) is part of the outcome.
    std::lock_guard lock(notices_->lock);
    // Once a stop is requested, the notice no longer overwrites "Stopping…".
    if (!notices_->latest.empty() && !*stopping_)
        show_outcome(QString("Replaying %1 messages… %2")
                         .arg(total_->load())
                         .arg(QString::fromStdString(notices_->latest)));
}

}  // namespace pelworth
