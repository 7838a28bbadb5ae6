/*
 * Packs a message's texts end to end in one string, found again by their sizes, and writes ids and
 * list rows as text.
 */
#include "received_message.h"

#include "utf8.h"

namespace pelworth {

namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr std::size_t DATE_WIDTH = 30;
constexpr std::size_t TOPIC_WIDTH = 100;

}  // namespace

std::string MessageId::text() const {
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        const std::uint64_t half = i < 16 ? high : low;
        // The highest digit comes first: digit 0 shifts `high` by 60, digit 15 by 0, and digit 16
        // starts again at 60 with `low`.
        out += HEX[(half >> (60 - 4 * (i % 16))) & 0xF];
    }
    return out;
}

ReceivedMessage::ReceivedMessage(MessageId id, std::string_view topic, std::string_view payload,
                                 const std::string* date)
    : id(id),
      topic_size_(static_cast<std::uint32_t>(topic.size())),
      payload_size_(static_cast<std::uint32_t>(payload.size())),
      malformed_(date == nullptr) {
    // Reserved in full, so the appends don't reallocate. With topic "a/b" and payload "{}", the
    // payload starts at 3 and the date at 5.
    text_.reserve(topic.size() + payload.size() + (date ? date->size() : 0));
    text_.append(topic).append(payload);
    if (date) text_.append(*date);
}

std::string ReceivedMessage::row() const {
    if (malformed_) return "Malformed Message";
    std::string out;
    out.reserve(DATE_WIDTH + TOPIC_WIDTH + 36 + 8);
    utf8::append_padded(out, date(), DATE_WIDTH);
    utf8::append_padded(out, topic(), TOPIC_WIDTH);
    out += id.text();
    return out;
}

}  // namespace pelworth
