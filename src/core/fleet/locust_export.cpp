/*
 * Writes a fleet out as a folder holding a fixed script and the JSON with the fleet's values.
 * export_locust() makes the folder, then writes the script and the text that fleet_json() builds.
 */
#include "core/fleet/locust_export.h"

#include "core/common/error.h"
#include "core/files/whole_file.h"
#include "core/payload/payload_document.h"

namespace pelworth {

// The id, topic and payload go out with their placeholders unfilled. Free text passes through
// append_json_string(), while numbers and booleans are written directly.
std::string fleet_json(const Fleet& fleet, const std::string& mqtt_version) {
    std::string out = "{\"name\": ";
    append_json_string(out, fleet.name);
    out += ", \"count\": " + std::to_string(fleet.count) + ", \"id\": ";
    append_json_string(out, fleet.id);
    out += ", \"topic\": ";
    append_json_string(out, fleet.topic);
    out += ", \"payload\": ";
    append_json_string(out, fleet.payload);
    out += ", \"every_ms\": " + std::to_string(fleet.every.count());
    // An absent limit gets no key, so a fleet from read_fleet() yields exactly one of duration_ms
    // and messages.
    if (fleet.duration) out += ", \"duration_ms\": " + std::to_string(fleet.duration->count());
    if (fleet.messages) out += ", \"messages\": " + std::to_string(*fleet.messages);
    out += ", \"qos\": " + std::to_string(fleet.qos) +
           ", \"retain\": " + (fleet.retain ? "true" : "false") + ", \"mqtt_version\": ";
    append_json_string(out, mqtt_version);
    out += "}\n";
    return out;
}

void export_locust(const Fleet& fleet, const std::string& mqtt_version,
                   const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that is already there is no error.
    if (error || !std::filesystem::is_directory(folder))
        throw ConfigError("Cannot make the folder " + folder.string() + ": " +
                          (error ? error.message() : "it is not a folder"));
    write_whole_file(folder / "locustfile.py", LOCUSTFILE);
    write_whole_file(folder / "fleet.json", fleet_json(fleet, mqtt_version));
}

}  // namespace pelworth
