/*
 * Saves a list of publications as an indented JSON document and reads it back. The document
 * carries a format name and a version beside the message list, and both are checked before any
 * message is read. Each entry goes through entry_of on the way out and message_of on the way in,
 * so a change to one needs its counterpart in the other. Loading is all or nothing: one bad entry
 * refuses the whole file.
 */
#include "core/broker/message_library.h"

#include "core/error.h"
#include "core/payload/hex_text.h"
#include "core/payload/payload_document.h"
#include "core/payload/utf8.h"
#include "core/record/whole_file.h"

namespace pelworth {

namespace {

constexpr std::string_view FORMAT = "pelworth-messages";
// The highest version that open_messages accepts, and the one that save_messages writes.
constexpr std::int64_t VERSION = 1;

void add(Value::Object& object, std::string key, Value value) {
    object.push_back(Member{std::move(key), std::move(value)});
}

Value entry_of(const Publication& message) {
    Value::Object entry;
    add(entry, "topic", Value(message.topic));
    // JSON strings hold text, so a payload that is not valid UTF-8, such as the single byte 0xFF,
    // is stored as hex under a key of its own. The key tells message_of how to decode it.
    if (utf8::first_invalid_byte(message.payload))
        add(entry, "payload_hex", Value(hex_of(message.payload)));
    else
        add(entry, "payload", Value(message.payload));
    add(entry, "qos", Value(std::int64_t{message.delivery.qos}));
    add(entry, "retain", Value(message.delivery.retain));
    if (!message.properties.empty()) add(entry, "properties", properties_value(message.properties));
    return Value(std::move(entry));
}

Publication message_of(const Value& entry) {
    // Separates a missing key, which gives null and is left to the caller to judge, from a key
    // with a value of the wrong type, which throws.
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
    // The test is on the pointer, so an empty "payload" still counts as present. If both keys
    // exist, "payload" wins; if neither does, the payload stays empty.
    if (const std::string* payload = text("payload"))
        message.payload = *payload;
    else if (const std::string* hex = text("payload_hex"))
        message.payload = bytes_from_hex(*hex);
    // Without this key the Publication default of 1 stands, not 0.
    if (const Value* qos = entry.member("qos")) {
        const auto* number = qos->as<std::int64_t>();
        // The range is checked on the 64-bit number before it is narrowed: 3 is refused here, and
        // so is the text "1", for which as returns null.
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
    Value::Object library;
    add(library, "format", Value(std::string(FORMAT)));
    add(library, "version", Value(VERSION));
    add(library, "messages", Value(std::move(entries)));
    write_whole_file(file, indented_json(Value(std::move(library))) + "\n");
}

std::vector<Publication> open_messages(const std::filesystem::path& file) {
    // Reading stays outside the try, so a failure to read the file keeps its own error and is not
    // reworded below.
    const std::string content = read_whole_file(file);
    try {
        const Value library = parse_document(content);
        const Value* format = library.member("format");
        // The pointer is tested before it is dereferenced, so a missing or non-text format is
        // refused like a wrong one.
        if (format == nullptr || format->as<std::string>() == nullptr ||
            *format->as<std::string>() != FORMAT)
            throw PayloadError("it is not a file of Pelworth messages");
        const Value* version = library.member("version");
        if (version == nullptr || version->as<std::int64_t>() == nullptr ||
            *version->as<std::int64_t>() > VERSION)
            throw PayloadError("it was written by a newer Pelworth");
        const Value* entries = library.member("messages");
        if (entries == nullptr || !entries->is<Value::Array>())
            throw PayloadError("it has no \"messages\" list");
        std::vector<Publication> messages;
        for (const Value& entry : *entries->as<Value::Array>())
            messages.push_back(message_of(entry));
        return messages;
    } catch (const PayloadError& e) {
        // The helpers do not know the file, so its path is added here, where every PayloadError
        // from parsing and checking arrives.
        throw ConfigError("Cannot open " + file.string() + ": " + e.what());
    }
}

}  // namespace pelworth
