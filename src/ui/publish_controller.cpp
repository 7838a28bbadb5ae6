/*
 * Drives the publish window: reads a message from it, sends it once or as a repeat, and reports
 * what became of it. A single send goes from publish() through await_reply(), when a reply is
 * wanted, to send_once(); answers come back through relay_, and attempt_ tells a current answer
 * from a stale one. Repeats run on repeat_worker_, and library files are read and written on
 * library_worker_. Sent and opened messages land in history_, newest first, in step with the
 * window's list. Messages in the monitor can also be loaded for publishing again or have their
 * retained message cleared.
 */
#include "ui/publish_controller.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QShortcut>
#include <random>
#include <thread>

#include "core/broker/message_library.h"
#include "core/broker/paced_sender.h"
#include "core/broker/payload_template.h"
#include "core/broker/reply_waiter.h"
#include "core/error.h"
#include "core/payload/hex_text.h"
#include "core/payload/payload_document.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PROGRESS_REFRESH_MS = 100;
constexpr int HISTORY_PAYLOAD_CHARS = 80;
// Reason codes from this value up count as refusals. Taken from PacedSender so that single
// messages and repeats draw the line at the same place.
constexpr int REFUSAL_REASON = PacedSender::REFUSAL_REASON;
// A positive nice value lowers the priority of the thread that sends a repeat.
constexpr int REPEAT_NICENESS = 10;

// The clock is steady, so a change of the system time cannot distort the result.
long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Correlation data that no other request of this run carries.
std::string fresh_correlation_data() {
    // One generator for each thread, seeded on first use, so no lock is needed.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t value = random();
    return hex_of(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}

// One line for the history list. Bytes that are not UTF-8 are shown as hex, and simplified() turns
// line breaks and runs of spaces into single spaces.
QString history_text(const Publication& message) {
    const bool binary = utf8::first_invalid_byte(message.payload).has_value();
    QString payload =
        QString::fromStdString(binary ? "0x" + hex_of(message.payload) : message.payload)
            .simplified();
    // Cut after simplifying, so the limit applies to what is shown: 200 characters become 80 and
    // an ellipsis.
    if (payload.size() > HISTORY_PAYLOAD_CHARS)
        payload = payload.left(HISTORY_PAYLOAD_CHARS) + QChar(0x2026);
    // Topic and payload go in with one arg() call, which replaces both at once: a "%4" inside a
    // topic stays text and is not taken for the payload's place.
    return QString("QoS %1%2  %3  %4")
        .arg(message.delivery.qos)
        .arg(message.delivery.retain ? " retained" : "")
        .arg(QString::fromStdString(message.topic), payload);
}

}  // namespace

PublishController::PublishController(UIView& view, MonitorController& monitor,
                                     StatusLine& status_line, MqttClient& mqtt)
    : view_(view), monitor_(monitor), status_line_(status_line), mqtt_(mqtt) {
    auto* shortcut = new QShortcut(QKeySequence("Ctrl+P"), view_.notebook->widget(0));
    // Works only while the focus is in the first notebook page or a widget inside it.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { open_window(); });
    monitor_.add_row_action("Publish Again…",
                            [this](std::size_t message) { publish_again(message); });
    monitor_.add_row_action("Clear Retained Message",
                            [this](std::size_t message) { clear_retained(message); });
    acknowledgement_timer_.setSingleShot(true);
    acknowledgement_timer_.setInterval(ACKNOWLEDGEMENT_TIMEOUT_S * 1000);
    connect(&acknowledgement_timer_, &QTimer::timeout, this, [this] {
        // Nothing is awaited once left() has taken the answer. Otherwise the ticket is forgotten
        // first, while awaited_ still holds it, and with awaited_ empty a late answer is ignored
        // by left().
        if (!awaited_) return;
        mqtt_.publisher().forget(awaited_->ticket);
        show_outcome(
            QString(awaited_->qos == 0 ? "Not sent within %1 s" : "Not acknowledged within %1 s")
                .arg(ACKNOWLEDGEMENT_TIMEOUT_S),
            true);
        awaited_.reset();
    });
    reply_timer_.setSingleShot(true);
    connect(&reply_timer_, &QTimer::timeout, this, [this] {
        // The interval outlives the stop, so the message below can still name the seconds waited.
        stop_waiting_for_reply();
        if (window_)
            window_->reply->setPlainText(
                QString("No reply within %1 s").arg(reply_timer_.interval() / 1000));
    });
    progress_timer_.setInterval(PROGRESS_REFRESH_MS);
    connect(&progress_timer_, &QTimer::timeout, this, [this] { show_progress(); });
}

// The repeat ends first, since its worker uses the publisher. Then the callbacks that hold `this`
// are withdrawn, and the window goes last; deleting it is harmless when it is already gone and the
// pointer is null.
PublishController::~PublishController() {
    repeat_worker_.finish();
    mqtt_.publisher().forget_all(this);
    if (reply_ticket_) mqtt_.replies().cancel(*reply_ticket_);
    delete window_.data();
}

// Makes the window on first use, or anew if the old one was destroyed, and otherwise brings the
// existing one to the front. Whether it is built for MQTT 5 is settled when it is made.
PublishWindow& PublishController::open_window() {
    if (!window_) {
        window_ = new PublishWindow(&view_, mqtt_.version() == MqttVersion::v5);
        bind_window();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    return *window_;
}

void PublishController::bind_window() {
    connect(window_->publish, &QPushButton::clicked, this, [this] { publish(); });
    connect(window_->stop, &QPushButton::clicked, this, [this] { stop_repeat(); });
    connect(window_->format_json, &QPushButton::clicked, this, [this] { format_json(); });
    connect(window_->history, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { load_from_history(window_->history->row(item)); });
    connect(window_->save, &QPushButton::clicked, this, [this] { choose_library_to_save(); });
    connect(window_->open, &QPushButton::clicked, this, [this] { choose_library_to_open(); });
    // A new window starts with an empty list, so it is refilled in the order of history_. Row n
    // must stay history_[n], because load_from_history() looks messages up by row.
    for (const Publication& message : history_) window_->history->addItem(history_text(message));
}

// Does nothing without a window, so late results may call it after the window has gone.
void PublishController::show_outcome(const QString& text, bool failed) {
    if (window_) set_label(window_->outcome, text, failed ? Colour::red : Colour::green);
}

// Broken JSON is sent on purpose: it is noted, never refused.
void PublishController::note_payload(const Publication& message) {
    bool json = true;
    // A payload entered as hex is not tested, so it gets no note.
    if (!window_->hex->isChecked()) {
        try {
            parse_document(message.payload);
        } catch (const PayloadError&) {
            json = false;
        }
    }
    window_->payload_note->setText(json ? QString() : "Not JSON: sent as text");
}

void PublishController::format_json() {
    // The text is replaced only after it has parsed; on an error the user's text stays as typed
    // and only the note changes.
    try {
        const Value document = parse_document(window_->payload_text().toStdString());
        window_->payload->setPlainText(QString::fromStdString(indented_json(document)));
        window_->payload_note->clear();
    } catch (const PayloadError& e) {
        window_->payload_note->setText(QString("Not JSON: ") + e.what());
    }
}

// Everything that can be wrong with the input is checked before anything is sent. From there a
// count above 1 goes to the repeat worker, and a single message goes through the optional reply
// wait to send_once().
void PublishController::publish() {
    if (!window_ || repeat_worker_.busy()) return;
    Publication message;
    std::optional<PayloadTemplate> filled;
    try {
        message = window_->publication();
        // Built here even for a repeat, whose worker builds its own, so that a bad template is
        // reported before the repeat starts.
        if (window_->fill_in->isChecked()) filled.emplace(message.payload);
    } catch (const Error& e) {
        show_outcome(e.what(), true);
        return;
    }
    const bool awaits_reply = window_->wait_for_reply->isChecked();
    if (awaits_reply && window_->reply_topic->text().isEmpty()) {
        show_outcome("Name the topic to wait for a reply on", true);
        return;
    }
    // The note is about what is sent: a template's first message.
    Publication first = message;
    if (filled) first.payload = filled->fill(1, std::chrono::system_clock::now());
    note_payload(first);
    const int count = window_->repeat_count->value();
    if (count > 1) {
        // The unfilled message is passed on, because each message of the repeat is filled in with
        // its own number.
        start_repeat(message, count, window_->repeat_interval->value(), filled.has_value());
        return;
    }
    // `first` is already a separate copy, so the message as written can be moved away before the
    // filled one takes its place.
    const Publication as_written = std::move(message);
    message = std::move(first);
    window_->reply->clear();
    // Must come before await_reply(), which overwrites the ticket: the old wait could then no
    // longer be cancelled.
    stop_waiting_for_reply();
    if (awaits_reply) {
        try {
            // The wait is registered before the request goes out, so that even a very quick reply
            // finds it. If it throws, nothing has been sent.
            await_reply(message);
        } catch (const Error& e) {
            show_outcome(e.what(), true);
            return;
        }
    }
    // The history holds what was sent, as the user wrote it (a template unfilled).
    if (send_once(std::move(message))) add_to_history(as_written);
}

void PublishController::stop_waiting_for_reply() {
    if (reply_ticket_) mqtt_.replies().cancel(*reply_ticket_);
    reply_ticket_.reset();
    reply_timer_.stop();
}

// Returns true when the publisher accepted the message, not when the broker did; that answer comes
// later through left(). Whatever an earlier attempt still awaited is given up first, so there is
// one awaited message at a time.
bool PublishController::send_once(Publication message) {
    const unsigned attempt = ++attempt_;
    acknowledgement_timer_.stop();
    if (awaited_) mqtt_.publisher().forget(awaited_->ticket);
    awaited_.reset();
    // One starting point for both times: the acknowledgement's and the reply's.
    const Clock::time_point start = Clock::now();
    request_sent_ = start;
    // The time is taken in the callback itself, before the relay, so a busy GUI does not lengthen
    // it. `attempt` goes along so that left() can recognise an outdated answer.
    Publisher::Left told = [this, attempt, start](int reason_code) {
        const long long ms = ms_since(start);
        relay_.post([this, attempt, ms, reason_code] { left(attempt, ms, reason_code); });
    };
    try {
        // `this` is passed as the owner, which lets the destructor drop the callbacks with
        // forget_all().
        const Publisher::Ticket ticket = mqtt_.publisher().publish(message, std::move(told), this);
        awaited_ = Awaited{ticket, message.delivery.qos};
        // A QoS 0 message is sent once it is written to the connection, a moment from now.
        show_outcome(message.delivery.qos == 0 ? "Sending…"
                                               : "Waiting for the broker's acknowledgement…");
        acknowledgement_timer_.start();
        return true;
    } catch (const ConnectionError& e) {
        show_outcome(e.what(), true);
        // The request never went, so the wait that await_reply() armed has to end too; otherwise
        // it would later report a missing reply.
        stop_waiting_for_reply();
        return false;
    }
}

void PublishController::left(unsigned attempt, long long ms, int reason_code) {
    // Drops an answer to an earlier attempt, such as 3 when attempt_ is 4, and one that comes
    // after the timeout has cleared awaited_.
    if (attempt != attempt_ || !awaited_) return;
    // Read before the reset, which discards it.
    const int qos = awaited_->qos;
    awaited_.reset();
    acknowledgement_timer_.stop();
    // QoS 0 gets no acknowledgement in MQTT, so the reason code is not looked at.
    if (qos == 0)
        show_outcome("Sent");
    else if (reason_code >= REFUSAL_REASON)
        show_outcome(QString("Refused by the broker: ") + reason_text(reason_code).c_str(), true);
    else
        show_outcome(QString("Acknowledged by the broker in %1 ms").arg(ms));
}

// With MQTT 5 the request says where to answer and carries data that the answer returns.
void PublishController::await_reply(Publication& message) {
    const std::string topic = window_->reply_topic->text().toStdString();
    if (!valid_topic_filter(topic))
        throw PayloadError("Not a topic to wait for a reply on: " + topic);
    // Stays empty before MQTT 5, which introduced correlation data.
    std::optional<std::string> correlation;
    if (mqtt_.version() == MqttVersion::v5) {
        // The response topic is where the answer goes: a topic, not a filter.
        if (!message.properties.response_topic && has_wildcards(topic))
            throw PayloadError(
                "The reply topic becomes the response topic, which cannot hold "
                "+ or #: set the response topic, or name one topic");
        // A response topic that the user set is kept. The topic waited on may then be a filter:
        // "replies/+" is accepted when the response topic is "replies/a".
        if (!message.properties.response_topic) message.properties.response_topic = topic;
        if (!message.properties.correlation_data)
            message.properties.correlation_data = fresh_correlation_data();
        correlation = message.properties.correlation_data;
    }
    // With attempt_ at 6 the wait belongs to attempt 7. Nothing may raise attempt_ between here
    // and send_once(), or the reply would be taken for an outdated one and dropped.
    const unsigned attempt = attempt_ + 1;  // the one that send_once starts next
    reply_ticket_ =
        mqtt_.replies().expect(topic, correlation, message, [this, attempt](Reply reply) {
            relay_.post([this, attempt, reply = std::move(reply)] {
                // Checked when the relay runs this, since a new send or a closed window may have
                // come in between.
                if (attempt != attempt_ || !window_) return;
                reply_ticket_.reset();
                reply_timer_.stop();
                const bool binary = utf8::first_invalid_byte(reply.payload).has_value();
                // Counts from request_sent_, which send_once() sets, to the arrival of the reply,
                // not to the moment it is shown.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    reply.arrival - request_sent_)
                                    .count();
                window_->reply->setPlainText(
                    QString("Reply on %1 after %2 ms:\n%3")
                        .arg(QString::fromStdString(reply.topic))
                        .arg(ms)
                        .arg(QString::fromStdString(binary ? "0x" + hex_of(reply.payload)
                                                           : reply.payload)));
            });
        });
    reply_timer_.start(window_->reply_timeout->value() * 1000);
}

void PublishController::start_repeat(const Publication& message, int count, int interval_ms,
                                     bool fill_in) {
    // The worker's function shares ownership of this counter and the progress timer reads it, so
    // neither needs a lock.
    repeat_sent_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    repeat_count_ = count;
    // Kept unfilled for the history, which is written when the repeat ends or is stopped.
    repeat_message_ = message;
    window_->publish->setEnabled(false);
    window_->stop->setEnabled(true);
    window_->progress->setRange(0, count);
    window_->progress->setValue(0);
    window_->progress->setVisible(true);
    show_outcome(QString("Sending %1 messages…").arg(count));
    progress_timer_.start();
    // The worker keeps this reference, so the publisher must outlive the repeat; the destructor
    // finishes the worker for that reason. The other values are copies.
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
            // The template is built once and filled for each message. Without it, `next` stays the
            // message as written.
            if (fill_in) filled.emplace(message.payload);
            PacedSender sender(publisher);
            const Clock::time_point start = Clock::now();
            for (int seq = 1; seq <= count && !cancelled && !result.failure; ++seq) {
                // Each due time is reckoned from the start, so delays do not add up: at 500 ms,
                // message 3 is due after 1000 ms. An interval of 0 skips the wait altogether.
                if (interval_ms > 0 && seq > 1 &&
                    !sleep_until(start + std::chrono::milliseconds(interval_ms) * (seq - 1),
                                 cancelled))
                    break;
                if (filled) next.payload = filled->fill(seq, std::chrono::system_clock::now());
                // A failure ends the loop at its next test. The counter is stored either way, so
                // the bar and stop() see the latest count.
                result.failure = sender.send(next, cancelled);
                sent->store(sender.handed());
            }
            if (!result.failure) result.failure = sender.drain(cancelled);
            // Read after the drain, so the time covers more than handing the messages over.
            result.took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            result.sent = sender.handed();
            result.acknowledged = sender.acknowledged();
            result.refused = sender.refused();
            return result;
        },
        [this, count, qos = message.delivery.qos](RepeatResult result) {
            // A repeat that failed part way is still recorded, provided that at least one message
            // went out.
            if (result.sent > 0) add_to_history(repeat_message_);
            repeat_ended(result, count, qos);
        });
}

// The normal end of a repeat, as opposed to stop_repeat(). A failure is reported with the count
// reached, and otherwise the rate is shown, followed by the broker's answers when the QoS asks for
// them.
void PublishController::repeat_ended(const RepeatResult& result, int count, int qos) {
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
    // The floor of 1 ms avoids a division by zero: 20 messages in 0 ms are reckoned as 20 in 0.001
    // s.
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
    // Messages that were sent but not acknowledged make the outcome a failure, even if none was
    // refused: 49 of 50 shows in red.
    show_outcome(text, result.acknowledged < result.sent);
}

// Ends a repeat early and does the closing work of repeat_ended() itself, from the shared counter
// instead of a result. Does nothing when no repeat is running.
void PublishController::stop_repeat() {
    if (!repeat_worker_.busy()) return;
    repeat_worker_.finish();
    if (*repeat_sent_ > 0) add_to_history(repeat_message_);
    progress_timer_.stop();
    show_progress();
    window_->progress->setVisible(false);
    window_->publish->setEnabled(true);
    window_->stop->setEnabled(false);
    show_outcome(
        QString("Stopped after %1 of %2 messages").arg(repeat_sent_->load()).arg(repeat_count_));
}

void PublishController::show_progress() {
    // The counter is null until the first repeat starts.
    if (window_ && repeat_sent_)
        window_->progress->setValue(static_cast<int>(repeat_sent_->load()));
}

// Skips a message only if it equals the newest entry: sending A, A, B, A leaves A, B, A. The
// vector and the window's list both take the new entry at the front, which keeps their rows
// aligned.
void PublishController::add_to_history(const Publication& message) {
    if (!history_.empty() && history_.front() == message) return;
    history_.insert(history_.begin(), message);
    if (window_) window_->history->insertItem(0, history_text(message));
}

void PublishController::load_from_history(int row) {
    // The sign is tested before the cast, because a row of -1, which Qt gives for an item that is
    // not in the list, would become a huge index.
    if (row >= 0 && static_cast<std::size_t>(row) < history_.size())
        window_->show_publication(history_[static_cast<std::size_t>(row)]);
}

// Loads a received message into the publish window for editing; nothing is sent. The window opens
// only after the message has been read, so a failure leaves it untouched.
void PublishController::publish_again(std::size_t message) {
    Publication again;
    try {
        ReceivedMessage kept = monitor_.store().read(message);
        again.topic = std::move(kept.topic);
        again.payload = std::move(kept.payload);
        again.delivery = kept.delivery;
        if (!kept.properties.empty())
            again.properties = properties_from(parse_document(kept.properties));
    } catch (const Error& e) {
        status_line_.show(QString("Cannot read the message: ") + e.what(), Severity::error);
        return;
    }
    open_window().show_publication(again);
}

// In MQTT, a retained message with an empty payload removes the one the broker keeps on that
// topic. The result goes to the status line, so no publish window is needed. With `confirm` false
// the question is skipped.
void PublishController::clear_retained(std::size_t message, bool confirm) {
    std::string topic;
    try {
        topic = monitor_.store().read(message, 0).topic;
    } catch (const Error& e) {
        status_line_.show(QString("Cannot read the message: ") + e.what(), Severity::error);
        return;
    }
    const QString shown = QString::fromStdString(topic);
    if (confirm) {
        QMessageBox question(QMessageBox::Question, "Clear Retained Message",
                             QString("Publish an empty retained message to %1? The broker then "
                                     "keeps no retained message on it.")
                                 .arg(shown),
                             QMessageBox::Yes | QMessageBox::Cancel, &view_);
        question.setAccessibleName("Clear Retained Message");
        // A topic is whatever a publisher named it: shown as it is, never as markup.
        question.setTextFormat(Qt::PlainText);
        if (question.exec() != QMessageBox::Yes) return;
    }
    // Answered on the GUI thread alone: by the broker or by the timeout, whichever comes first.
    const auto answered = std::make_shared<bool>(false);
    // Both the broker's callback and the timer hold a copy of this function. They share one flag
    // through the pointer, so the first to answer wins and the flag outlives this call.
    const auto answer = [this, answered](const QString& text, Severity severity) {
        if (*answered) return;
        *answered = true;
        status_line_.show(text, severity);
    };
    try {
        // QoS 1, so that the broker acknowledges the message; with QoS 0 there would be no answer
        // to report.
        const Publisher::Ticket ticket = mqtt_.publisher().publish(
            Publication{.topic = topic,
                        .payload = {},
                        .delivery = {.qos = 1, .retain = true},
                        .properties = {}},
            [this, answer, shown](int reason_code) {
                relay_.post([answer, shown, reason_code] {
                    if (reason_code >= REFUSAL_REASON)
                        answer(QString("The broker refused to clear the retained message on %1: %2")
                                   .arg(shown, reason_text(reason_code).c_str()),
                               Severity::error);
                    else
                        answer("The broker cleared the retained message on " + shown,
                               Severity::normal);
                });
            },
            this);
        // Started only if the publish did not throw. With `this` as its context, Qt drops the call
        // if the controller is destroyed first.
        QTimer::singleShot(
            ACKNOWLEDGEMENT_TIMEOUT_S * 1000, this, [this, answer, answered, shown, ticket] {
                if (*answered) return;
                mqtt_.publisher().forget(ticket);
                answer(QString("The broker did not acknowledge clearing the retained message on %1 "
                               "within %2 s")
                           .arg(shown)
                           .arg(ACKNOWLEDGEMENT_TIMEOUT_S),
                       Severity::error);
            });
    } catch (const ConnectionError& e) {
        status_line_.show(
            QString("%1: the retained message on %2 was not cleared").arg(e.what(), shown),
            Severity::error);
    }
}

// The worker gets its own copy of the history, so messages added during the save do not disturb
// it. An error crosses back as text, and an empty result means success.
void PublishController::save_library(const std::filesystem::path& file) {
    // Written on a worker: the file may be on a slow or stalled disk.
    library_worker_.run(
        this,
        [file, messages = history_](const std::atomic<bool>&) -> std::optional<std::string> {
            try {
                save_messages(file, messages);
                return std::nullopt;
            } catch (const Error& e) {
                return e.what();
            }
        },
        [this, file, count = history_.size()](const std::optional<std::string>& failure) {
            if (failure) {
                show_outcome(QString::fromStdString(*failure), true);
                return;
            }
            // The count was captured with the copy, so it matches the file even if the history has
            // grown since.
            show_outcome(QString("Saved %1 to %2")
                             .arg(counted(count, "message"))
                             .arg(QString::fromStdString(file.string())));
        });
}

void PublishController::open_library(const std::filesystem::path& file) {
    // Carries either the messages or the reason they could not be read; with a failure the list is
    // empty.
    struct Opened {
        std::vector<Publication> messages;
        std::optional<std::string> failure;
    };
    // Read on a worker: a file that the user names may be large, or slow to read.
    library_worker_.run(
        this,
        [file](const std::atomic<bool>&) {
            try {
                return Opened{open_messages(file), std::nullopt};
            } catch (const Error& e) {
                return Opened{{}, e.what()};
            }
        },
        [this, file](const Opened& opened) {
            if (opened.failure) {
                show_outcome(QString::fromStdString(*opened.failure), true);
                return;
            }
            // Goes backwards because add_to_history() inserts at the front: a file with A, B, C is
            // added as C, B, A and ends up listed as A, B, C above the older entries.
            for (auto it = opened.messages.rbegin(); it != opened.messages.rend(); ++it)
                add_to_history(*it);
            // Counts the messages in the file, including any that add_to_history() skipped as
            // equal to the newest entry.
            show_outcome(QString("Opened %1 from %2")
                             .arg(counted(opened.messages.size(), "message"))
                             .arg(QString::fromStdString(file.string())));
        });
}

void PublishController::choose_library_to_save() {
    const QString file = QFileDialog::getSaveFileName(window_, "Save Messages", QString(),
                                                      "Messages (*.json);;All files (*)");
    // The name is empty when the user cancels the dialog.
    if (!file.isEmpty()) save_library(file.toStdString());
}

void PublishController::choose_library_to_open() {
    const QString file = QFileDialog::getOpenFileName(window_, "Open Messages", QString(),
                                                      "Messages (*.json);;All files (*)");
    // A cancelled dialog leaves the history as it is.
    if (!file.isEmpty()) open_library(file.toStdString());
}

}  // namespace pelworth
