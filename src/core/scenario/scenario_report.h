#pragma once

#include <string>
#include <vector>

#include "core/scenario/step_result.h"

namespace pelworth {

// JUnit XML as CI systems read it: one <testsuite> per scenario file, one <testcase> per step,
// a failed step's <failure> with what was expected and its near misses. Whatever a payload
// holds, the text is well-formed XML 1.0.
std::string junit_report(const std::vector<ScenarioResult>& results);
// The same as JSON.
std::string json_report(const std::vector<ScenarioResult>& results);

// A failed step's account after its one-line failure: its near misses, or its response.
std::string failure_details(const StepResult& step);

}  // namespace pelworth
