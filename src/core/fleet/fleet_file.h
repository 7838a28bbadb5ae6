#pragma once

#include <filesystem>

#include "core/common/error.h"
#include "core/fleet/fleet.h"

namespace pelworth {

// A fleet file that cannot be run: "FILE:LINE:COLUMN: what was expected".
class FleetFileError : public Error {
  public:
    using Error::Error;
};

// Reads and checks a fleet file: every key, the identities, the topic and the payload's
// templates, before anything is sent. Throws FleetFileError.
Fleet read_fleet(const std::filesystem::path& file);

}  // namespace pelworth
