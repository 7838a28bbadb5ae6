#pragma once

#include <filesystem>
#include <vector>

#include "core/message/publication.h"

namespace pelworth {

// A set of messages to send that a team keeps in a file of its own (in git, say): JSON, one
// entry a message with its topic, payload, QoS, retain flag and properties. A payload that is
// not UTF-8 is kept as "payload_hex".

// Writes the file whole or not at all: a failed save leaves the old file as it was. Throws
// ConfigError naming the file.
void save_messages(const std::filesystem::path& file, const std::vector<Publication>& messages);
// Throws ConfigError naming the file and what is wrong in it.
std::vector<Publication> open_messages(const std::filesystem::path& file);

}  // namespace pelworth
