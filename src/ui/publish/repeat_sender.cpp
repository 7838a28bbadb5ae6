/*
 * Sends one message many times from a worker thread while the GUI thread keeps a progress bar
 * moving. start() prepares the window and gives the worker two functions: one that paces, fills in
 * and sends, and one that records the repeat and passes its counts to repeat_ended(). The worker
 * reports how far it is through a shared atomic counter, which progress_timer_ reads. A repeat
 * ends through repeat_ended() or through stop(), and both put the buttons back.
 */
#include "ui/publish/repeat_sender.h"

#include <sys/resource.h>
#include <unistd.h>

#include "core/payload/payload_template.h"
#include "core/publish/paced_sender.h"

namespace pelworth {

namespace {

using Clock = std::chrono::steady_clock;

// A higher nice value means a lower priority. On Linux, setpriority() with a thread id changes
// that one thread, so the GUI thread keeps its own.
constexpr int REPEAT_NICENESS = 10;

}  // namespace

RepeatSender::RepeatSender(const QPointer<PublishWindow>& window, MqttClient& mqtt,
                           PublishHistory& history)
    : window_(window), mqtt_(mqtt), history_(history) {
    progress_timer_.setInterval(PROGRESS_REFRESH_MS);
    connect(&progress_timer_, &QTimer::timeout, this, [this] { show_progress(); });
}

void RepeatSender::show_outcome(const QString& text, bool failed) {
    if (window_) window_->show_outcome(text, failed);
}

void RepeatSender::start(const Publication& message, int count, int interval_ms, bool fill_in) {
    // A new counter for this repeat: the worker's function holds its own share of it and so needs
    // no member of this object to report progress.
    repeat_sent_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    repeat_count_ = count;
    repeat_message_ = message;
    window_->publish->setEnabled(false);
    window_->stop->setEnabled(true);
    window_->progress->setRange(0, count);
    window_->progress->setValue(0);
    window_->progress->setVisible(true);
    show_outcome(QString("Sending %1 messages…").arg(count));
    progress_timer_.start();
    Publisher& publisher = mqtt_.publisher();
    repeat_worker_.run(
        this,
        [&publisher, message, count, interval_ms, fill_in,
         sent = repeat_sent_](const std::atomic<bool>& cancelled) {
            // Behind the window and the intake, which must keep up with what it sends.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), REPEAT_NICENESS);
            RepeatResult result;
            Publication next = message;
            std::optional<PayloadTemplate> filled;
            std::optional<PayloadTemplate> filled_topic;
            if (fill_in) {
                filled.emplace(message.payload);
                filled_topic.emplace(message.topic);
            }
            PacedSender sender(publisher);
            const Clock::time_point start = Clock::now();
            for (int seq = 1; seq <= count && !cancelled && !result.failure; ++seq) {
                // Due times count from the start, not from the previous message, so one slow send
                // does not shift the whole schedule: at 200 ms, message 4 is due 600 ms after the
                // start. Message 1 goes without a wait.
                if (interval_ms > 0 && seq > 1 &&
                    !sleep_until(start + std::chrono::milliseconds(interval_ms) * (seq - 1),
                                 cancelled))
                    break;
                if (filled) {
                    // One reading of the clock for both, so that a time in the topic agrees with
                    // the one in the payload.
                    const auto now = std::chrono::system_clock::now();
                    next.payload = filled->fill(seq, now);
                    next.topic = filled_topic->fill(seq, now);
                }
                result.failure = sender.send(next, cancelled);
                sent->store(sender.handed());
            }
            // Skipped after a failure, whose text is kept as it is. The time taken is read after
            // the drain and so includes it, as does the rate shown at the end.
            if (!result.failure) result.failure = sender.drain(cancelled);
            result.took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            result.sent = sender.handed();
            result.acknowledged = sender.acknowledged();
            result.refused = sender.refused();
            return result;
        },
        [this, count, qos = message.delivery.qos](RepeatResult result) {
            if (result.sent > 0) history_.add(repeat_message_);
            repeat_ended(result, count, qos);
        });
}

void RepeatSender::repeat_ended(const RepeatResult& result, int count, int qos) {
    progress_timer_.stop();
    show_progress();
    // The outcome says how far it came; a full bar left behind would speak for the next publish.
    window_->progress->setVisible(false);
    window_->publish->setEnabled(true);
    window_->stop->setEnabled(false);
    if (result.failure) {
        show_outcome(QString("%1 after %2 of %3 messages")
                         .arg(result.failure->c_str())
                         .arg(result.sent)
                         .arg(count),
                     true);
        return;
    }
    // At least 1 ms, so that a very quick repeat does not divide by zero. 500 messages in 2000 ms
    // give 250 a second.
    const double seconds = std::max(1LL, static_cast<long long>(result.took.count())) / 1000.0;
    QString text = QString("Sent %1 messages in %2 ms (%3 a second)")
                       .arg(result.sent)
                       .arg(result.took.count())
                       .arg(static_cast<long long>(result.sent / seconds));
    if (qos == 0) {
        show_outcome(text);
        return;
    }
    text += QString("; the broker acknowledged %1").arg(result.acknowledged);
    if (result.refused > 0) text += QString(" and refused %1").arg(result.refused);
    // Shown as failed when anything sent lacks its acknowledgement, such as 97 acknowledged of
    // 100.
    show_outcome(text, result.acknowledged < result.sent);
}

void RepeatSender::stop() {
    // start() sets the counter before it runs the worker, so repeat_sent_ is not null past this
    // check.
    if (!repeat_worker_.busy()) return;
    repeat_worker_.finish();
    if (*repeat_sent_ > 0) history_.add(repeat_message_);
    progress_timer_.stop();
    show_progress();
    window_->progress->setVisible(false);
    window_->publish->setEnabled(true);
    window_->stop->setEnabled(false);
    show_outcome(
        QString("Stopped after %1 of %2 messages").arg(repeat_sent_->load()).arg(repeat_count_));
}

void RepeatSender::show_progress() {
    if (window_ && repeat_sent_)
        window_->progress->setValue(static_cast<int>(repeat_sent_->load()));
}

}  // namespace pelworth
