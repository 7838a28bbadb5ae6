/*
 * Takes each incoming message through a filter, a pause and a date check, keeps it in memory and
 * hands the resulting rows to the list. accept() appends to messages_ and puts a pointer to the
 * new element in pending_; take_pending() empties that waiting list. One mutex guards the filter,
 * the pause and the containers, and next_id() relies on its caller holding it.
 */
#include "message_intake.h"

#include "error.h"
#include "topic_filter.h"

namespace pelworth {

namespace {

// The date that a row shows; throws when the payload cannot give one.
const std::string& row_date(const MqttMessage& message) {
    const Value& document = message.document();
    if (!document.is<Value::Object>()) throw PayloadError("the payload is not an object");
    const Value* date = document.member("date");
    if (date == nullptr) throw PayloadError("the payload has no member date");
    const auto* text = date->as<std::string>();
    if (text == nullptr) throw PayloadError("the payload's date is not text");
    return *text;
}

std::mt19937_64 seeded_generator() {
    std::random_device device;
    return std::mt19937_64((static_cast<std::uint64_t>(device()) << 32) ^ device());
}

}  // namespace

MessageIntake::MessageIntake(std::string filter)
    : filter_(std::move(filter)), ids_(seeded_generator()) {}

MessageIntake::Outcome MessageIntake::accept(const MqttMessage& message) {
    {
        std::lock_guard lock(lock_);
        if (paused_ || !topic_matches(filter_, message.topic)) return {};
    }
    Outcome outcome;
    const std::string* date = nullptr;
    try {
        // Runs without the lock, so parsing a large payload does not hold up the GUI thread. The
        // pointer leads into the document cached in `message`; when row_date() throws, it stays
        // null and the row is still kept.
        date = &row_date(message);
    } catch (const Error& e) {
        outcome.malformed = e.what();
    }
    std::lock_guard lock(lock_);
    // A pause may have begun during the parse.
    if (paused_) return {};
    outcome.kept = &messages_.emplace_back(next_id(), message.topic, message.payload, date);
    latest_ = outcome.kept;
    pending_.push_back(outcome.kept);
    return outcome;
}

std::vector<const ReceivedMessage*> MessageIntake::take_pending() {
    std::vector<const ReceivedMessage*> rows;
    std::lock_guard lock(lock_);
    rows.swap(pending_);
    return rows;
}

const ReceivedMessage* MessageIntake::latest() const {
    std::lock_guard lock(lock_);
    return latest_;
}

void MessageIntake::clear() {
    std::deque<ReceivedMessage> gone;
    {
        // Only the swap happens under the lock; `gone` frees the messages after it is released.
        std::lock_guard lock(lock_);
        pending_ = {};
        latest_ = nullptr;
        gone.swap(messages_);
    }
}

void MessageIntake::set_paused(bool paused) {
    std::lock_guard lock(lock_);
    paused_ = paused;
}

void MessageIntake::set_filter(std::string filter) {
    std::lock_guard lock(lock_);
    filter_ = std::move(filter);
}

std::string MessageIntake::filter() const {
    std::lock_guard lock(lock_);
    return filter_;
}

MessageId MessageIntake::next_id() {
    MessageId id{ids_(), ids_()};
    id.high = (id.high & ~0xF000ull) | 0x4000ull;          // version 4
    id.low = (id.low & ~(0x3ull << 62)) | (0x2ull << 62);  // RFC 4122 variant
    return id;
}

}  // namespace pelworth
