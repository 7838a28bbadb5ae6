#include "core/recording/offline_messages.h"

#include "core/error.h"
#include "core/payload/payload_document.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

constexpr std::uint64_t PROGRESS_EVERY = 10000;

std::optional<MessageProperties> properties_of(const RecordedMessage& message) {
    if (!message.properties) return std::nullopt;
    try {
        return properties_from(parse_document(*message.properties));
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

std::uint64_t deliver_recording(RecordingReader& recording, const MessageHandler& handler,
                                const std::atomic<bool>& cancelled,
                                const std::function<void(std::uint64_t read)>& progress) {
    std::uint64_t read = 0;
    recording.for_each(
        [&](const RecordedMessage& recorded) {
            if (++read % PROGRESS_EVERY == 0 && progress) progress(read);
            if (utf8::first_invalid_byte(recorded.payload)) return true;
            Value document;
            try {
                document = parse_document(recorded.payload, Encoding::valid_utf8);
            } catch (const PayloadError&) {
                return true;
            }
            MqttMessage message(recorded.topic, compact_json(document), &document);
            message.delivery = recorded.delivery;
            message.properties = properties_of(recorded);
            message.arrival = std::chrono::system_clock::time_point(
                std::chrono::microseconds(recorded.received_at_us));
            handler(message);
            return true;
        },
        cancelled);
    if (progress) progress(read);
    return read;
}

}  // namespace pelworth
