#pragma once

#include <filesystem>
#include <string>

#include "core/fleet/fleet.h"

namespace pelworth {

// The fixed script that runs any exported fleet on Locust (src/core/fleet/locustfile.py).
extern const char* const LOCUSTFILE;

// The fleet as the locustfile reads it.
std::string fleet_json(const Fleet& fleet, const std::string& mqtt_version);

// Writes DIR/locustfile.py and DIR/fleet.json, making DIR when it is missing. Throws ConfigError
// naming what cannot be written.
void export_locust(const Fleet& fleet, const std::string& mqtt_version,
                   const std::filesystem::path& folder);

}  // namespace pelworth
