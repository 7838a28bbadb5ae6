/*
 * Writes the selected messages of a store to a file, as JSON Lines or CSV. export_messages() reads
 * them one at a time, formats each into a shared buffer and passes the buffer to the file writer
 * whenever it has grown to FLUSH_BYTES. The result takes effect with the final commit(), which a
 * cancellation or an exception skips.
 */
#include "core/monitor/message_export.h"

#include <sys/stat.h>

#include "core/common/error.h"
#include "core/common/iso_time.h"
#include "core/files/whole_file.h"
#include "core/payload/payload_document.h"

namespace pelworth {

namespace {

constexpr std::size_t FLUSH_BYTES = 1 << 20;

std::int64_t milliseconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

void append_json_line(std::string& out, const ReceivedMessage& message, std::string& compacted) {
    out += "{\"time\":\"";
    append_iso_time(out, milliseconds(message.arrival));
    out += "\",\"topic\":";
    append_json_string(out, message.topic);
    out += ",\"qos\":";
    // One character only: a QoS of 0 to 2 gives '0' to '2'.
    out += static_cast<char>('0' + message.delivery.qos);
    out += message.delivery.retain ? ",\"retain\":true" : ",\"retain\":false";
    out += ",\"payload\":";
    // Compacted, so that it stays on its line; a payload that is not JSON goes as text.
    try {
        // `out` grows only after the compaction has succeeded, so a payload that throws leaves
        // nothing half-written before the fallback. `compacted` belongs to the caller so that its
        // storage can serve the next message.
        compact_json_text(compacted, message.payload, Encoding::unchecked, nullptr);
        out += compacted;
    } catch (const Error&) {
        append_json_string(out, message.payload);
    }
    out += "}\n";
}

void append_csv_line(std::string& out, const ReceivedMessage& message) {
    std::string time;
    append_iso_time(time, milliseconds(message.arrival));
    out += time;
    out += ',';
    append_csv_field(out, message.topic);
    out += ',';
    out += static_cast<char>('0' + message.delivery.qos);
    out += message.delivery.retain ? ",true," : ",false,";
    append_csv_field(out, message.payload);
    out += "\r\n";
}

}  // namespace

ExportFormat export_format_for(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // std::tolower is undefined for negative values, which a plain char can hold.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".csv" ? ExportFormat::csv : ExportFormat::json_lines;
}

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    // Quotes inside are doubled: a"b becomes "a""b".
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

bool export_messages(const MessageStore& store, const ExportSelection& selection,
                     ExportFormat format, const std::filesystem::path& file,
                     const std::atomic<bool>& cancelled, std::atomic<std::size_t>& written) {
    struct stat existing {};
    // A name that does not exist yet passes; a folder or a device is refused before the writer is
    // made.
    if (::stat(file.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        throw ConfigError("Cannot export to " + file.string() + ": it is not a regular file");
    WholeFileWriter out(file, "Cannot export to");
    std::string buffer;
    std::string compacted;
    if (format == ExportFormat::csv) buffer += "time,topic,qos,retain,payload\r\n";
    const std::size_t total = selection.size();
    for (std::size_t i = 0; i < total; ++i) {
        if (cancelled) return false;
        // `only` holds store indices; without it, the position is the index.
        const std::size_t index = selection.only ? (*selection.only)[i] : i;
        // A clear meanwhile leaves fewer messages than the list showed.
        if (index >= store.size()) break;
        const ReceivedMessage message = store.read(index);
        if (format == ExportFormat::csv)
            append_csv_line(buffer, message);
        else
            append_json_line(buffer, message, compacted);
        if (buffer.size() >= FLUSH_BYTES) {
            out.write(buffer);
            buffer.clear();
        }
        // Relaxed is enough for a progress figure that orders no other data.
        written.store(i + 1, std::memory_order_relaxed);
    }
    // The remainder, which for an empty CSV export is just the header.
    out.write(buffer);
    out.commit();
    return true;
}

}  // namespace pelworth
