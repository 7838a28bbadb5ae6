#pragma once

#include <memory>
#include <optional>

#include "core/message/message_properties.h"

struct mqtt5__property;

namespace pelworth {

// The MQTT library's own list of properties, freed when it goes.
struct LibraryPropertiesDeleter {
    void operator()(mqtt5__property* list) const;
};
using LibraryProperties = std::unique_ptr<mqtt5__property, LibraryPropertiesDeleter>;

// Null for no properties. Throws ConnectionError when the library will not take one.
LibraryProperties library_properties(const MessageProperties& properties);
// Nothing when the list holds none of the properties that a message shows.
std::optional<MessageProperties> properties_of(const mqtt5__property* list);

}  // namespace pelworth
