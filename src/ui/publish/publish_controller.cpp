/*
 * Sends the messages written in the publish window and reports what became of them. `publish`
 * reads the window, fills in any template and passes one message to `send_once` or a longer run to
 * `repeat_`. The publisher's answer to a single message returns through `relay_` to `left`, unless
 * the timeout comes first. One such message is awaited at a time, in `awaited_`, and `attempt_`
 * tells its answer from those to earlier sends. Clearing a retained message from the list goes
 * around this state and keeps its own.
 */
#include "ui/publish/publish_controller.h"

#include <QMessageBox>
#include <QShortcut>

#include "core/common/error.h"
#include "core/payload/payload_document.h"
#include "core/payload/payload_template.h"
#include "core/publish/paced_sender.h"

namespace pelworth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int REFUSAL_REASON = PacedSender::REFUSAL_REASON;

// Measured on the steady clock, so that a change of the system time cannot distort it.
long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

PublishController::PublishController(UIView& view, MonitorController& monitor,
                                     StatusLine& status_line, MqttClient& mqtt)
    : view_(view), monitor_(monitor), status_line_(status_line), mqtt_(mqtt) {
    // Bound to the notebook's first page and its children: the keys do nothing here while the
    // focus is elsewhere.
    auto* shortcut = new QShortcut(QKeySequence("Ctrl+P"), view_.notebook->widget(0));
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { open_window(); });
    monitor_.add_row_action("Publish Again…",
                            [this](std::size_t message) { publish_again(message); });
    monitor_.add_row_action("Clear Retained Message",
                            [this](std::size_t message) { clear_retained(message); });
    acknowledgement_timer_.setSingleShot(true);
    acknowledgement_timer_.setInterval(ACKNOWLEDGEMENT_TIMEOUT_S * 1000);
    connect(&acknowledgement_timer_, &QTimer::timeout, this, [this] {
        if (!awaited_) return;
        // The ticket is given up before the failure is shown, and `awaited_` is reset last because
        // the text still needs its QoS.
        mqtt_.publisher().forget(awaited_->ticket);
        show_outcome(
            QString(awaited_->qos == 0 ? "Not sent within %1 s" : "Not acknowledged within %1 s")
                .arg(ACKNOWLEDGEMENT_TIMEOUT_S),
            true);
        awaited_.reset();
    });
}

PublishController::~PublishController() {
    // The callbacks capture this object, so they are withdrawn before it goes.
    mqtt_.publisher().forget_all(this);
    delete window_.data();
}

// The signals are bound once, when the window is made. The protocol version is passed on at each
// opening, as it may differ from the last time.
PublishWindow& PublishController::open_window() {
    if (!window_) {
        window_ = new PublishWindow(&view_, mqtt_.version() == MqttVersion::v5);
        bind_window();
    }
    window_->set_mqtt5(mqtt_.version() == MqttVersion::v5);
    window_->show();
    window_->raise();
    window_->activateWindow();
    return *window_;
}

void PublishController::bind_window() {
    connect(window_->publish, &QPushButton::clicked, this, [this] { publish(); });
    connect(window_->stop, &QPushButton::clicked, this, [this] { repeat_.stop(); });
    connect(window_->format_json, &QPushButton::clicked, this, [this] { format_json(); });
    history_.bind(*window_);
}

void PublishController::show_outcome(const QString& text, bool failed) {
    if (window_) window_->show_outcome(text, failed);
}

// Broken JSON is sent on purpose: it is noted, never refused.
void PublishController::note_payload(const Publication& message) {
    // A payload written as hex is not tested, so it never gets the note.
    bool json = true;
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
    try {
        const Value document = parse_document(window_->payload_text().toStdString());
        window_->payload->setPlainText(QString::fromStdString(indented_json(document)));
        window_->payload_note->clear();
    } catch (const PayloadError& e) {
        window_->payload_note->setText(QString("Not JSON: ") + e.what());
    }
}

void PublishController::publish() {
    // A click during a repeated run is ignored: the run must end or be stopped first.
    if (!window_ || repeat_.repeating()) return;
    Publication message;
    std::optional<PayloadTemplate> filled;
    std::optional<PayloadTemplate> filled_topic;
    try {
        message = window_->publication();
        if (window_->fill_in->isChecked()) {
            // Both templates are built before anything is sent, so that an error in either stops
            // the whole message.
            filled.emplace(message.payload);
            filled_topic.emplace(message.topic);
        }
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
    if (filled) {
        const auto now = std::chrono::system_clock::now();
        // Payload and topic are filled with the same number and the same time, so that they agree
        // with each other.
        first.payload = filled->fill(1, now);
        first.topic = filled_topic->fill(1, now);
    }
    note_payload(first);
    const int count = window_->repeat_count->value();
    // A run gets the message unfilled, with a flag that says whether it is a template. It returns
    // before the wait for a reply, which is for single messages.
    if (count > 1) {
        repeat_.start(message, count, window_->repeat_interval->value(), filled.has_value());
        return;
    }
    // `message` is moved from here and given its filled form on the next line; without a template
    // the two are the same.
    const Publication as_written = std::move(message);
    message = std::move(first);
    window_->reply->clear();
    reply_.stop();
    if (awaits_reply) {
        // The wait is set up before the message goes out, since a reply could otherwise arrive
        // with nobody listening. If it cannot be set up, nothing is sent.
        try {
            // The one that send_once starts next.
            reply_.await(message, attempt_ + 1, attempt_);
        } catch (const Error& e) {
            show_outcome(e.what(), true);
            return;
        }
    }
    // The history holds what was sent, as the user wrote it (a template unfilled).
    if (send_once(std::move(message))) history_.add(as_written);
}

// Gives true once the publisher has taken the message, not once it is delivered; the outcome is
// shown later by `left` or the timeout.
bool PublishController::send_once(Publication message) {
    // With this at 5, an answer still on its way for send 4 no longer matches in `left` and is
    // dropped.
    const unsigned attempt = ++attempt_;
    acknowledgement_timer_.stop();
    // Only the latest message is awaited, so the ticket of one not yet answered is given up.
    if (awaited_) mqtt_.publisher().forget(awaited_->ticket);
    awaited_.reset();
    const Clock::time_point start = Clock::now();
    reply_.sent_now();
    Publisher::Left told = [this, attempt, start](int reason_code) {
        // Taken in the callback itself, so that the time `relay_` needs to pass the result on is
        // not counted.
        const long long ms = ms_since(start);
        // `left` drops an answer while `awaited_` is empty. Called straight from the callback, it
        // could lose one that came before `publish` returned the ticket.
        relay_.post([this, attempt, ms, reason_code] { left(attempt, ms, reason_code); });
    };
    try {
        const Publisher::Ticket ticket = mqtt_.publisher().publish(message, std::move(told), this);
        awaited_ = Awaited{ticket, message.delivery.qos};
        // A QoS 0 message is sent once it is written to the connection, a moment from now.
        show_outcome(message.delivery.qos == 0 ? "Sending…"
                                               : "Waiting for the broker's acknowledgement…");
        acknowledgement_timer_.start();
        return true;
    } catch (const ConnectionError& e) {
        // Nothing is left to undo but the wait for a reply: `awaited_` and the timer were reset
        // above. The false result keeps the message out of the history.
        show_outcome(e.what(), true);
        reply_.stop();
        return false;
    }
}

void PublishController::left(unsigned attempt, long long ms, int reason_code) {
    // The first test drops answers to earlier sends, the second an answer that comes after the
    // timeout has been reported.
    if (attempt != attempt_ || !awaited_) return;
    const int qos = awaited_->qos;
    awaited_.reset();
    acknowledgement_timer_.stop();
    // QoS 0 has no acknowledgement from the broker, so neither the reason code nor the time is
    // shown. For the others, any code below `REFUSAL_REASON` counts as accepted.
    if (qos == 0)
        show_outcome("Sent");
    else if (reason_code >= REFUSAL_REASON)
        show_outcome(QString("Refused by the broker: ") + reason_text(reason_code).c_str(), true);
    else
        show_outcome(QString("Acknowledged by the broker in %1 ms").arg(ms));
}

// Sends nothing itself: it fills the window with the kept message, for the user to change and
// publish. The window is opened after the reading, so a message that cannot be read leaves it
// alone.
void PublishController::publish_again(std::size_t message) {
    Publication again;
    try {
        ReceivedMessage kept = monitor_.store().read(message);
        again.topic = std::move(kept.topic);
        again.payload = std::move(kept.payload);
        again.delivery = kept.delivery;
        // Kept properties are JSON text; an empty text means none and is not parsed.
        if (!kept.properties.empty())
            again.properties = properties_from(parse_document(kept.properties));
    } catch (const Error& e) {
        status_line_.show(QString("Cannot read the message: ") + e.what(), Severity::error);
        return;
    }
    open_window().show_publication(again);
}

void PublishController::clear_retained(std::size_t message, bool confirm) {
    std::string topic;
    try {
        // Reads no payload bytes, since only the topic is needed.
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
        // Closing the dialog counts as Cancel.
        if (question.exec() != QMessageBox::Yes) return;
    }
    // Answered on the GUI thread alone: by the broker or by the timeout, whichever comes first.
    const auto answered = std::make_shared<bool>(false);
    // The flag is shared because the callback and the timer both outlive this call. Each clearing
    // has its own, so several can be under way at once without touching `awaited_`.
    const auto answer = [this, answered](const QString& text, Severity severity) {
        if (*answered) return;
        *answered = true;
        status_line_.show(text, severity);
    };
    try {
        // In MQTT an empty retained payload removes the one the broker keeps. QoS 1 makes the
        // broker acknowledge it, which gives this something to report.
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
        // With `this` as its context, the timer's call is dropped if the controller is destroyed
        // first.
        QTimer::singleShot(
            ACKNOWLEDGEMENT_TIMEOUT_S * 1000, this, [this, answer, answered, shown, ticket] {
                // An answer does not stop the timer, so it still fires after one and must then do
                // nothing.
                if (*answered) return;
                mqtt_.publisher().forget(ticket);
                answer(QString("The broker did not acknowledge clearing the retained message on %1 "
                               "within %2 s")
                           .arg(shown)
                           .arg(ACKNOWLEDGEMENT_TIMEOUT_S),
                       Severity::error);
            });
    } catch (const ConnectionError& e) {
        // `publish` threw, so there is no ticket and no timer was started: this is the one report
        // the user gets.
        status_line_.show(
            QString("%1: the retained message on %2 was not cleared").arg(e.what(), shown),
            Severity::error);
    }
}

}  // namespace pelworth
