/*
 * Waits for one answer to a request and shows it with the time it took, or says that none came.
 * await() registers the wait with mqtt_.replies() and starts the timer; the reply then travels
 * through relay_ before it touches the window. The caller calls sent_now() as the request goes,
 * since the time shown counts from there. A reply, the timeout and stop() each clear the ticket
 * and leave the timer stopped.
 */
#include "ui/publish/reply_wait.h"

#include <random>

#include "core/common/error.h"
#include "core/payload/hex_text.h"
#include "core/payload/utf8.h"
#include "core/publish/reply_waiter.h"

namespace pelworth {

namespace {

// Correlation data that no other request of this run carries.
std::string fresh_correlation_data() {
    // Seeded once for each thread. The value is 64 random bits, so a repeat is improbable rather
    // than checked for.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t value = random();
    return hex_of(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}

}  // namespace

ReplyWait::ReplyWait(const QPointer<PublishWindow>& window, MqttClient& mqtt)
    : window_(window), mqtt_(mqtt) {
    reply_timer_.setSingleShot(true);
    connect(&reply_timer_, &QTimer::timeout, this, [this] {
        // Stopping a QTimer keeps its interval, so the text can still read it: 5000 ms gives
        // "within 5 s".
        stop();
        if (window_)
            window_->reply->setPlainText(
                QString("No reply within %1 s").arg(reply_timer_.interval() / 1000));
    });
}

ReplyWait::~ReplyWait() {
    if (reply_ticket_) mqtt_.replies().cancel(*reply_ticket_);
}

// With MQTT 5 the request says where to answer and carries data that the answer returns.
void ReplyWait::await(Publication& message, unsigned attempt, const unsigned& current) {
    // The checks come before anything is registered, so a throw leaves no ticket and no running
    // timer. An earlier wait must already be stopped, as its ticket is overwritten below.
    const std::string topic = window_->reply_topic->text().toStdString();
    if (!valid_topic_filter(topic))
        throw PayloadError("Not a topic to wait for a reply on: " + topic);
    std::optional<std::string> correlation;
    if (mqtt_.version() == MqttVersion::v5) {
        // The response topic is where the answer goes: a topic, not a filter.
        if (!message.properties.response_topic && has_wildcards(topic))
            throw PayloadError(
                "The reply topic becomes the response topic, which cannot hold "
                "+ or #: set the response topic, or name one topic");
        if (!message.properties.response_topic) message.properties.response_topic = topic;
        if (!message.properties.correlation_data)
            message.properties.correlation_data = fresh_correlation_data();
        correlation = message.properties.correlation_data;
    }
    // `attempt` is copied but `current` is read when the reply is handled, so the caller's counter
    // must outlive the wait. A reply to attempt 4 is dropped once the counter is at 5.
    reply_ticket_ =
        mqtt_.replies().expect(topic, correlation, message, [this, attempt, &current](Reply reply) {
            relay_.post([this, attempt, &current, reply = std::move(reply)] {
                if (attempt != current || !window_) return;
                reply_ticket_.reset();
                reply_timer_.stop();
                const bool binary = utf8::first_invalid_byte(reply.payload).has_value();
                // Uses the arrival time, so a delay in the relay does not count.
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

void ReplyWait::stop() {
    if (reply_ticket_) mqtt_.replies().cancel(*reply_ticket_);
    reply_ticket_.reset();
    reply_timer_.stop();
}

}  // namespace pelworth
