#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/files/whole_file.h"
#include "core/payload/payload_document.h"

namespace pelworth {

// What the user keeps in files of their own (messages to publish, requests to send):
// {"format": "pelworth-KIND", "version": N, "KIND": [entries]}, so that a file is recognised, and
// one written by a newer Pelworth is refused rather than misread.
struct KeptList {
    std::string_view kind;  // "messages", "requests", "profiles"
    std::int64_t version;
};

// Written whole or not at all. Throws ConfigError naming the file.
// `beside` holds members written after the list (a list's companions, such as environments).
void save_kept_list(const std::filesystem::path& file, KeptList list, Value::Array entries,
                    FileAccess access = FileAccess::usual, Value::Object beside = {});
// Hands each entry to `take`, which throws PayloadError for one that is not what it should be.
// Throws ConfigError naming the file and what is wrong in it.
// `take_whole`, when given, then reads the members beside the list from the whole document.
void open_kept_list(const std::filesystem::path& file, KeptList list,
                    const std::function<void(const Value& entry)>& take,
                    const std::function<void(const Value& whole)>& take_whole = {});

}  // namespace pelworth
