#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelworth {

// A message that came on an expectation's topic within its time but did not meet its condition,
// or one that an expect_none forbade.
struct NearMiss {
    std::string topic;
    long long after_ms = 0;  // since the trigger
    std::string payload;     // at most 500 characters, valid UTF-8
};

struct StepResult {
    enum class Outcome { passed, failed, skipped };
    std::size_t number = 0;  // from 1
    std::string name;
    std::string kind;  // publish, expect, ...: the file's word
    Outcome outcome = Outcome::skipped;
    long long ms = 0;
    // Of a failure: what was expected and what happened, in one line.
    std::string failure;
    std::vector<NearMiss> near_misses;
    std::optional<long> http_status;
    std::string http_body;  // of a failed http step, at most 500 characters
    // The broker or the server could not be reached.
    bool unreachable = false;
};

struct ScenarioResult {
    std::string name;
    std::filesystem::path file;
    std::chrono::system_clock::time_point started;
    long long ms = 0;
    std::vector<StepResult> steps;

    std::size_t count(StepResult::Outcome outcome) const {
        std::size_t n = 0;
        for (const StepResult& step : steps) n += step.outcome == outcome;
        return n;
    }
    bool passed() const { return count(StepResult::Outcome::passed) == steps.size(); }
};

}  // namespace pelworth
