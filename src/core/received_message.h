#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelworth {

// A random version-4 UUID naming one accepted message.
struct MessageId {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    // The 36-character form: groups of 8, 4, 4, 4 and 12 lower-case hexadecimal digits.
    std::string text() const;
    bool operator==(const MessageId&) const = default;
};

// One message that the intake kept: topic, payload (compact JSON) and the row's date share one
// allocation, since a busy broker leaves millions of these in memory.
class ReceivedMessage {
  public:
    // `date` is absent for a message whose payload gives no text date: its row is "Malformed
    // Message".
    ReceivedMessage(MessageId id, std::string_view topic, std::string_view payload,
                    const std::string* date);

    std::string_view topic() const { return std::string_view(text_).substr(0, topic_size_); }
    std::string_view payload() const {
        return std::string_view(text_).substr(topic_size_, payload_size_);
    }
    std::string_view date() const {
        return std::string_view(text_).substr(topic_size_ + payload_size_);
    }
    bool malformed() const { return malformed_; }
    // The list row: date padded to 30 characters, topic padded to 100, then the id.
    std::string row() const;
    // Heap bytes held beyond the object itself.
    std::size_t heap_size() const { return text_.capacity() + 1; }

    const MessageId id;

  private:
    std::string text_;
    std::uint32_t topic_size_;
    std::uint32_t payload_size_;
    bool malformed_;
};

}  // namespace pelworth
