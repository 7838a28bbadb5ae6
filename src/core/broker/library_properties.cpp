/*
 * Converts a message's MQTT 5 properties to and from the linked list that libmosquitto works with.
 * For sending, library_properties appends one list entry for each property that is set and hands
 * the finished list over as an owning pointer. For receiving, properties_of reads a list it does
 * not own and copies out what it finds. Strings and binary data read from the library are heap
 * copies, which pass through taken so that they are freed once copied.
 */
#include "core/broker/library_properties.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/common/error.h"

namespace pelworth {

namespace {

// Turns a library return code into an exception that names the property, so a refused property
// stops the whole conversion and is not silently left out.
void check(int rc, const char* what) {
    if (rc != MOSQ_ERR_SUCCESS)
        throw ConnectionError(std::string("The ") + what +
                              " cannot be sent: " + mosquitto_strerror(rc));
}

// The library hands out copies made with malloc.
std::string taken(char* text, std::size_t length) {
    // The length is passed in because correlation data may hold zero bytes, at which a C string
    // would end early.
    std::string out(text, length);
    std::free(text);
    return out;
}

}  // namespace

void LibraryPropertiesDeleter::operator()(mqtt5__property* list) const {
    // The library takes the address of the pointer because it also resets it; here that only
    // changes the local parameter.
    mosquitto_property_free_all(&list);
}

LibraryProperties library_properties(const MessageProperties& properties) {
    // A null list is the valid empty list: the first successful add allocates the head and stores
    // it here, and later adds append to it.
    mosquitto_property* list = nullptr;
    try {
        if (properties.content_type) {
            check(mosquitto_property_add_string(&list, MQTT_PROP_CONTENT_TYPE,
                                                properties.content_type->c_str()),
                  "content type");
        }
        if (properties.payload_format) {
            check(
                mosquitto_property_add_byte(&list, MQTT_PROP_PAYLOAD_FORMAT_INDICATOR,
                                            static_cast<std::uint8_t>(*properties.payload_format)),
                "payload format");
        }
        if (properties.response_topic) {
            check(mosquitto_property_add_string(&list, MQTT_PROP_RESPONSE_TOPIC,
                                                properties.response_topic->c_str()),
                  "response topic");
        }
        if (const auto& data = properties.correlation_data) {
            // The length goes out as 16 bits, so it is checked before the cast: 65,535 bytes pass,
            // while 65,536 would wrap to 0.
            if (data->size() > std::numeric_limits<std::uint16_t>::max())
                throw ConnectionError("The correlation data is longer than 65,535 bytes");
            check(mosquitto_property_add_binary(&list, MQTT_PROP_CORRELATION_DATA, data->data(),
                                                static_cast<std::uint16_t>(data->size())),
                  "correlation data");
        }
        if (properties.message_expiry_s) {
            check(mosquitto_property_add_int32(&list, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                               *properties.message_expiry_s),
                  "message expiry");
        }
        for (const UserProperty& pair : properties.user_properties) {
            check(mosquitto_property_add_string_pair(&list, MQTT_PROP_USER_PROPERTY,
                                                     pair.name.c_str(), pair.value.c_str()),
                  "user property");
        }
    } catch (const ConnectionError&) {
        // Until the return the list is a bare pointer with no owner, so the entries added before
        // the failure must be freed here.
        mosquitto_property_free_all(&list);
        throw;
    }
    return LibraryProperties(list);
}

std::optional<MessageProperties> properties_of(const mqtt5__property* list) {
    if (list == nullptr) return std::nullopt;
    MessageProperties properties;
    char* text = nullptr;
    // The last argument is skip_first: false lets the search include the head of the list. The
    // library allocates text only when it finds the property, so taken runs only on success.
    if (mosquitto_property_read_string(list, MQTT_PROP_CONTENT_TYPE, &text, false))
        properties.content_type = taken(text, std::strlen(text));
    std::uint8_t format = 0;
    if (mosquitto_property_read_byte(list, MQTT_PROP_PAYLOAD_FORMAT_INDICATOR, &format, false))
        properties.payload_format = format;
    if (mosquitto_property_read_string(list, MQTT_PROP_RESPONSE_TOPIC, &text, false))
        properties.response_topic = taken(text, std::strlen(text));
    void* data = nullptr;
    std::uint16_t length = 0;
    if (mosquitto_property_read_binary(list, MQTT_PROP_CORRELATION_DATA, &data, &length, false))
        properties.correlation_data = taken(static_cast<char*>(data), length);
    std::uint32_t expiry = 0;
    if (mosquitto_property_read_int32(list, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry, false))
        properties.message_expiry_s = expiry;
    char* name = nullptr;
    char* value = nullptr;
    // The first read searches from the head; later ones start at the pair just found and skip it,
    // or the same pair would be returned forever. Pairs keep their order, and repeated names stay
    // separate entries.
    for (const mosquitto_property* at = mosquitto_property_read_string_pair(
             list, MQTT_PROP_USER_PROPERTY, &name, &value, false);
         at != nullptr; at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &name,
                                                                 &value, true)) {
        std::string pair_name = taken(name, std::strlen(name));
        properties.user_properties.push_back(
            {std::move(pair_name), taken(value, std::strlen(value))});
    }
    // A list can be non-null and still yield nothing, for example when it holds only a topic
    // alias.
    if (properties.empty()) return std::nullopt;
    return properties;
}

}  // namespace pelworth
