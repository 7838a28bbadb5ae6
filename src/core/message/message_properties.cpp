/*
 * Converts the MQTT 5 properties of a message to a structured value, back again, and to lines for
 * reading. properties_value() and properties_from() are a pair: they have to agree on key names
 * and on the two forms of correlation data, or a property is lost on the way back. An unset
 * property is left out in each direction, which keeps it apart from one that is set to 0 or to
 * empty text. Values of the wrong type end in a PayloadError.
 */
#include "core/message/message_properties.h"

#include <limits>

#include "core/common/error.h"
#include "core/payload/hex_text.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

constexpr std::size_t KEY_WIDTH = 30;

// Null means that the key is absent, which callers take as unset. A key that is there with another
// type throws, so a mistake is not mistaken for an absent property.
const std::string* text_member(const Value& object, std::string_view key) {
    const Value* member = object.member(key);
    if (member == nullptr) return nullptr;
    const auto* text = member->as<std::string>();
    if (text == nullptr) throw PayloadError("\"" + std::string(key) + "\" is not text");
    return text;
}

// Both 0 and `most` are allowed. Callers test the optional, not the number, so a 0 is kept as a
// value that was given.
std::optional<std::int64_t> whole_member(const Value& object, std::string_view key,
                                         std::int64_t most) {
    const Value* member = object.member(key);
    if (member == nullptr) return std::nullopt;
    const auto* number = member->as<std::int64_t>();
    if (number == nullptr || *number < 0 || *number > most)
        throw PayloadError("\"" + std::string(key) + "\" is not a whole number from 0 to " +
                           std::to_string(most));
    return *number;
}

// Correlation data is often an id in text; bytes that are not are shown in hex.
std::string shown_bytes(const std::string& bytes) {
    // Line breaks, tabs and NUL are valid UTF-8 but would upset a one-line display, so they also
    // lead to hex. The length 4 is needed because the literal begins with a NUL, where a view made
    // without it would end.
    const bool text = !utf8::first_invalid_byte(bytes) &&
                      bytes.find_first_of(std::string_view("\0\n\r\t", 4)) == std::string::npos;
    return text ? bytes : "0x" + hex_of(bytes);
}

void add_line(std::string& out, const std::string& key, const std::string& value) {
    // The key is padded together with its colon, so that the values line up.
    utf8::append_padded(out, key + ": ", KEY_WIDTH);
    out.append(value).append("\n");
}

}  // namespace

Value properties_value(const MessageProperties& properties) {
    Value::Object object;
    if (properties.content_type)
        add_member(object, "content_type", Value(*properties.content_type));
    if (properties.payload_format)
        add_member(object, "payload_format", Value(std::int64_t{*properties.payload_format}));
    if (properties.response_topic)
        add_member(object, "response_topic", Value(*properties.response_topic));
    // Correlation data is arbitrary bytes, while text here has to be UTF-8. A byte such as 0xFF
    // therefore moves the whole value to the hex key, and only one of the two keys is written.
    if (const auto& data = properties.correlation_data) {
        if (utf8::first_invalid_byte(*data))
            add_member(object, "correlation_data_hex", Value(hex_of(*data)));
        else
            add_member(object, "correlation_data", Value(*data));
    }
    if (properties.message_expiry_s)
        add_member(object, "message_expiry", Value(std::int64_t{*properties.message_expiry_s}));
    if (!properties.user_properties.empty()) {
        // A list of pairs rather than an object, because MQTT lets a user property name occur more
        // than once and the order is kept.
        Value::Array pairs;
        for (const UserProperty& pair : properties.user_properties) {
            Value::Object entry;
            add_member(entry, "name", Value(pair.name));
            add_member(entry, "value", Value(pair.value));
            pairs.emplace_back(std::move(entry));
        }
        add_member(object, "user_properties", Value(std::move(pairs)));
    }
    return Value(std::move(object));
}

// Each property is looked up by its key, so keys that are not asked for here are passed over. An
// empty object gives properties with nothing set.
MessageProperties properties_from(const Value& value) {
    if (!value.is<Value::Object>()) throw PayloadError("the properties are not an object");
    MessageProperties properties;
    if (const auto* text = text_member(value, "content_type")) properties.content_type = *text;
    if (auto format = whole_member(value, "payload_format", 1))
        properties.payload_format = static_cast<int>(*format);
    if (const auto* text = text_member(value, "response_topic")) properties.response_topic = *text;
    if (const auto* text = text_member(value, "correlation_data"))
        properties.correlation_data = *text;
    // Read after the text form, so the hex form wins when both are given.
    if (const auto* hex = text_member(value, "correlation_data_hex"))
        properties.correlation_data = bytes_from_hex(*hex);
    // The limit matches the 32-bit field: 4294967295 is accepted, and 4294967296 is refused rather
    // than cut down to 0 by the cast.
    if (auto expiry =
            whole_member(value, "message_expiry", std::numeric_limits<std::uint32_t>::max()))
        properties.message_expiry_s = static_cast<std::uint32_t>(*expiry);
    if (const Value* pairs = value.member("user_properties")) {
        const auto* array = pairs->as<Value::Array>();
        if (array == nullptr) throw PayloadError("\"user_properties\" is not a list");
        for (const Value& entry : *array) {
            const std::string* name = text_member(entry, "name");
            const std::string* text = text_member(entry, "value");
            // Only an absent member is refused here; an empty name or value is text and passes.
            if (name == nullptr || text == nullptr)
                throw PayloadError("a user property needs a \"name\" and a \"value\"");
            properties.user_properties.push_back({*name, *text});
        }
    }
    return properties;
}

std::string properties_lines(const MessageProperties& properties) {
    // The heading is written even when no property is set, so a caller that wants nothing shown
    // has to check first.
    std::string out = "MQTT 5 properties:\n";
    if (properties.content_type) add_line(out, "Content Type", *properties.content_type);
    // The value 1 means UTF-8 text in MQTT 5; any other is shown as unspecified, and
    // properties_from() admits only 0 and 1.
    if (properties.payload_format)
        add_line(out, "Payload Format",
                 *properties.payload_format == 1 ? "UTF-8 text" : "unspecified bytes");
    if (properties.response_topic) add_line(out, "Response Topic", *properties.response_topic);
    if (properties.correlation_data)
        add_line(out, "Correlation Data", shown_bytes(*properties.correlation_data));
    if (properties.message_expiry_s)
        add_line(out, "Message Expiry", std::to_string(*properties.message_expiry_s) + " s");
    // One line for each pair, so a repeated name shows up as often as it was given.
    for (const UserProperty& pair : properties.user_properties)
        add_line(out, "User Property", pair.name + " = " + pair.value);
    return out;
}

}  // namespace pelworth
