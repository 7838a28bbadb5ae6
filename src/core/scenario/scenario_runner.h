#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/publish/publisher.h"
#include "core/rest/request_headers.h"
#include "core/scenario/message_watch.h"
#include "core/scenario/scenario.h"
#include "core/scenario/step_result.h"
#include "core/scenario/variables.h"

namespace pelworth {

// What a run uses and shares with the window or the headless command: their connection, their
// REST settings, and the secrets they already know (a password, a header's token).
struct ScenarioServices {
    Publisher* publisher = nullptr;  // none: an MQTT step fails, the broker being unreachable
    MessageWatch* watch = nullptr;
    std::string base_url;
    std::vector<HeaderRow> headers;  // sent with every request before the step's own
    std::optional<std::string> ca_file;
    Variables::Environment environment = from_process_environment;
    Redactor redactor;
};

// Runs one scenario's steps in order on the calling thread, telling `on_step` each result as it
// comes (a step's secrets already replaced by their references); after the first failure the
// rest are skipped. `cancelled` fails the running step and skips the rest.
ScenarioResult run_scenario(const Scenario& scenario, const ScenarioServices& services,
                            const std::atomic<bool>& cancelled,
                            const std::function<void(const StepResult&)>& on_step = {});

// The secrets of a scenario: its `secrets`, and what its secret headers read from the
// environment, each to be written as ${env:NAME}.
Redactor scenario_redactor(const Scenario& scenario, const ScenarioServices& services);

// The word that the file uses for the kind.
std::string kind_word(StepKind kind);

}  // namespace pelworth
