/*
 * Converts messages to stored entries and back, and leaves reading and writing the file to the
 * kept list. The payload decides its own key: valid UTF-8 is stored as text and anything else as
 * hex, and reading accepts either. Reading checks types and ranges and throws on the first entry
 * that does not fit, so callers get the full list or none.
 */
#include "core/publish/message_library.h"

#include "core/common/error.h"
#include "core/files/kept_list.h"
#include "core/payload/hex_text.h"
#include "core/payload/payload_document.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

constexpr KeptList LIST{.kind = "messages", .version = 1};

Value entry_of(const Publication& message) {
    Value::Object entry;
    add_member(entry, "topic", Value(message.topic));
    // The offset does not matter here, only whether there is one. A payload of the single byte
    // 0xFF goes to "payload_hex", while an empty one is valid text.
    if (utf8::first_invalid_byte(message.payload))
        add_member(entry, "payload_hex", Value(hex_of(message.payload)));
    else
        add_member(entry, "payload", Value(message.payload));
    add_member(entry, "qos", Value(std::int64_t{message.delivery.qos}));
    add_member(entry, "retain", Value(message.delivery.retain));
    if (!message.properties.empty())
        add_member(entry, "properties", properties_value(message.properties));
    return Value(std::move(entry));
}

Publication message_of(const Value& entry) {
    // Gives a pointer into `entry`, null when the key is missing, so optional keys need no copy.
    // Text of the wrong type throws.
    const auto text = [&](std::string_view key) -> const std::string* {
        const Value* member = entry.member(key);
        if (member == nullptr) return nullptr;
        if (const auto* found = member->as<std::string>()) return found;
        throw PayloadError("\"" + std::string(key) + "\" is not text");
    };
    Publication message;
    const std::string* topic = text("topic");
    if (topic == nullptr) throw PayloadError("a message has no \"topic\"");
    message.topic = *topic;
    // "payload" wins when both keys are present; with neither, the payload stays as a new
    // Publication has it.
    if (const std::string* payload = text("payload"))
        message.payload = *payload;
    else if (const std::string* hex = text("payload_hex"))
        message.payload = bytes_from_hex(*hex);
    if (const Value* qos = entry.member("qos")) {
        const auto* number = qos->as<std::int64_t>();
        // Checked at 64 bits, before the cast to int could change the number.
        if (number == nullptr || *number < 0 || *number > 2)
            throw PayloadError("\"qos\" is not 0, 1 or 2");
        message.delivery.qos = static_cast<int>(*number);
    }
    if (const Value* retain = entry.member("retain")) {
        const auto* flag = retain->as<bool>();
        if (flag == nullptr) throw PayloadError("\"retain\" is not true or false");
        message.delivery.retain = *flag;
    }
    if (const Value* properties = entry.member("properties"))
        message.properties = properties_from(*properties);
    return message;
}

}  // namespace

void save_messages(const std::filesystem::path& file, const std::vector<Publication>& messages) {
    Value::Array entries;
    for (const Publication& message : messages) entries.push_back(entry_of(message));
    save_kept_list(file, LIST, std::move(entries));
}

std::vector<Publication> open_messages(const std::filesystem::path& file) {
    std::vector<Publication> messages;
    open_kept_list(file, LIST, [&](const Value& entry) { messages.push_back(message_of(entry)); });
    return messages;
}

}  // namespace pelworth
