#pragma once

#include <filesystem>
#include <string>

namespace pelworth {

// Files that the user names and keeps (libraries of messages, saved requests): written whole or
// not at all, so that a failed save leaves the old file as it was. Throws ConfigError naming the
// file and the reason.
void write_whole_file(const std::filesystem::path& file, const std::string& text);
// Throws ConfigError naming the file and the reason.
std::string read_whole_file(const std::filesystem::path& file);

}  // namespace pelworth
