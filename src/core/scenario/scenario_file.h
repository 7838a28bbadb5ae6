#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/scenario/scenario.h"
#include "core/scenario/variables.h"

namespace pelworth {

// A scenario file that cannot be run: "FILE:LINE:COLUMN: what was expected".
class ScenarioFileError : public Error {
  public:
    using Error::Error;
};

// Reads and checks one scenario file: every key, every type, every condition, and every ${name}
// against what is set before it, so that a file that would fail halfway is refused before
// anything is sent. ${env:NAME} is looked up in `environment` now. Throws ScenarioFileError.
Scenario read_scenario(const std::filesystem::path& file,
                       const Variables::Environment& environment);

// The files that the paths name: a file as it is, a folder's *.yaml and *.yml in name order.
// Throws ScenarioFileError for a path that is neither, or a folder without scenarios.
std::vector<std::filesystem::path> scenario_files(const std::vector<std::string>& paths);

}  // namespace pelworth
