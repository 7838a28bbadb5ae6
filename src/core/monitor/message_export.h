#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/store/message_store.h"

namespace pelworth {

// JSON Lines: an object a line with time, topic, qos, retain and the payload (as compact JSON when
// it is JSON, else as text). CSV as RFC 4180 says: a header, quoted fields where needed, CRLF, and
// the payload as received.
enum class ExportFormat { json_lines, csv };

// CSV for a name that ends in .csv, JSON Lines otherwise.
ExportFormat export_format_for(const std::filesystem::path& file);

// The messages a list shows: the first `count` kept ones, or only these (oldest first).
struct ExportSelection {
    std::size_t count = 0;
    std::optional<std::vector<std::uint32_t>> only;
    std::size_t size() const { return only ? only->size() : count; }
};

// Writes the messages oldest first, whole or not at all: a file that is there is replaced only
// once the new one is complete, and a cancelled export leaves nothing. `written` counts the
// messages done, for a progress bar. Returns false when cancelled; throws ConfigError naming the
// file when it cannot be written.
bool export_messages(const MessageStore& store, const ExportSelection& selection,
                     ExportFormat format, const std::filesystem::path& file,
                     const std::atomic<bool>& cancelled, std::atomic<std::size_t>& written);

// One CSV field, quoted when it holds a comma, a quote or a line end.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace pelworth
