/*
 * Runs scenario files without a window and turns the outcome into an exit status. The files are
 * read first, then the broker address and the recording are settled, so a fault in any of these
 * ends the run with 2 before the broker is contacted. Messages from the client's tap go to the
 * watch that the scenarios are given and, if asked for, to the recorder. The scenarios run one
 * after another on the same services, each step is printed from a callback, and the collected
 * results feed the totals and the reports.
 */
#include "app/run_command.h"

#include <chrono>
#include <memory>

#include "app/headless_connect.h"
#include "app/options.h"
#include "core/broker/broker_address.h"
#include "core/common/error.h"
#include "core/files/whole_file.h"
#include "core/recording/recorded_message.h"
#include "core/recording/recorder.h"
#include "core/recording/sqlite_database.h"
#include "core/scenario/scenario_file.h"
#include "core/scenario/scenario_report.h"
#include "core/scenario/scenario_runner.h"

namespace pelworth {

namespace {

// A run's messages belong to its checks and its recording, not to standard output.
class NoConsole : public Console {
  public:
    void write(std::string_view) override {}
};

// Wraps text in an ANSI colour sequence and a reset while `on` is set, so "31" puts ESC[31m in
// front and ESC[0m behind. Otherwise the text comes back unchanged, which keeps escape bytes out
// of redirected output.
struct Paint {
    bool on = false;
    std::string operator()(const char* colour, const std::string& text) const {
        return on ? std::string("\033[") + colour + "m" + text + "\033[0m" : text;
    }
};

// Passed and skipped steps return from the switch with a single line; a failed one breaks out of
// it and gets its failure and details underneath, indented by six spaces. The text has no final
// line end, which the caller adds.
std::string step_line(const StepResult& step, const Paint& paint) {
    std::string time = std::to_string(step.ms) + " ms";
    // Right-aligns the time in nine columns: "12 ms" has five characters and gets four spaces. The
    // size test also keeps the unsigned subtraction from wrapping for a longer time.
    if (time.size() < 9) time.insert(0, 9 - time.size(), ' ');
    const std::string name = std::to_string(step.number) + ". " + step.name;
    switch (step.outcome) {
        case StepResult::Outcome::passed:
            return "  " + paint("32", "✓") + " " + time + "  " + name;
        case StepResult::Outcome::skipped:
            // Three spaces and "skipped" fill the same ten columns as the space and the padded
            // time of the other outcomes, so the names line up.
            return "  " + paint("33", "-") + "   skipped  " + name;
        case StepResult::Outcome::failed:
            break;
    }
    std::string line =
        "  " + paint("31", "✗") + " " + time + "  " + name + "\n      " + paint("31", step.failure);
    std::string details = failure_details(step);
    // Indents the details line by line: "a\nb" gives "a", then "b". For the last line `end` is
    // npos, and substr cuts the huge count down to what is left. A line end at the very end adds
    // no blank line, and empty details add nothing.
    for (std::size_t at = 0; at < details.size();) {
        const std::size_t end = details.find('\n', at);
        line += "\n      " + details.substr(at, end - at);
        at = end == std::string::npos ? details.size() : end + 1;
    }
    return line;
}

std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whatever is not an http or a wait step counts as needing the broker, so a new step kind demands
// --address until it is excluded here. A scenario without steps needs none.
bool uses_broker(const Scenario& scenario) {
    for (const ScenarioStep& step : scenario.steps)
        if (step.kind != StepKind::http && step.kind != StepKind::wait) return true;
    return false;
}

// Secrets that the command line brings: the password, and the values of secret headers.
Redactor command_line_secrets(const Options& options, const std::vector<HeaderRow>& headers) {
    Redactor redactor;
    if (options.password) redactor.add(*options.password, "${env:PELWORTH_PASSWORD}");
    for (const HeaderRow& header : headers) {
        if (!is_secret_header(header.name, header.value)) continue;
        // When the header refers to variables, it is their values in the process environment that
        // are registered, each under its own variable's name; a variable that is not set adds
        // nothing.
        const std::vector<VariableReference> references = variable_references(header.value);
        for (const VariableReference& reference : references)
            if (const auto value = from_process_environment(reference.name))
                redactor.add(*value, "${env:" + reference.name + "}");
        // Without references the value itself is the secret, so all of it is registered under the
        // header's name: a header X-Key gets the placeholder "${X-Key}".
        if (references.empty()) redactor.add(header.value, "${" + header.name + "}");
    }
    return redactor;
}

// Goes on reading after a refused file, so that one run names each file that has to be mended, and
// then throws rather than return a partial list. The caller adds the closing line and ends with 2.
std::vector<Scenario> read_all(const Options& options, std::ostream& err) {
    std::vector<Scenario> scenarios;
    bool refused = false;
    for (const auto& file : scenario_files(options.run)) {
        try {
            scenarios.push_back(read_scenario(file, from_process_environment));
        } catch (const ScenarioFileError& e) {
            err << "pelworth: " << e.what() << "\n";
            refused = true;
        }
    }
    if (refused) throw ScenarioFileError("no scenario was run");
    return scenarios;
}

}  // namespace

int run_scenarios(const Options& options, const TlsSettings& tls, MqttVersion version,
                  const std::vector<HeaderRow>& headers, const std::atomic<bool>& interrupted,
                  std::ostream& out, std::ostream& err) {
    std::vector<Scenario> scenarios;
    try {
        scenarios = read_all(options, err);
    } catch (const ScenarioFileError& e) {
        err << "pelworth: " << e.what() << "\n";
        return 2;
    }
    bool broker_needed = false;
    for (const Scenario& scenario : scenarios) broker_needed |= uses_broker(scenario);
    BrokerAddress broker;
    // The address is demanded, and even looked at, only when a step needs the broker: scenarios
    // made of http and wait steps alone run without --address.
    if (broker_needed) {
        if (!options.address || options.address->empty()) {
            reject_command_line(err,
                                "argument --run: the scenarios publish or expect messages, "
                                "which needs --address HOST:PORT");
            return 2;
        }
        try {
            broker = split_broker_address(*options.address);
        } catch (const Error& e) {
            reject_command_line(err, e.what());
            return 2;
        }
    }
    // Declared before the client and so destroyed after it, since a tap of the client keeps a
    // reference to this pointer. It stays null when no recording is asked for.
    std::unique_ptr<Recorder> recorder;
    try {
        if (options.record) {
            refuse_existing_file(*options.record);
            recorder = std::make_unique<Recorder>(
                *options.record, RecordingSession{.broker = broker_needed ? broker.text() : "",
                                                  .started_at_us = now_us(),
                                                  .program_version = PELWORTH_VERSION,
                                                  .filter = ""});
        }
    } catch (const RecordingError& e) {
        err << "pelworth: " << e.what() << "\n";
        return 2;
    }

    NoConsole console;
    MqttClient mqtt(console, tls, version);
    mqtt.set_no_delay();
    MessageWatch watch;
    // The taps are added before the connection is made, because a broker sends its retained
    // messages as soon as a subscription reaches it. The watch is told only the retain flag of the
    // delivery, while the recorder gets the whole of it.
    mqtt.tap().add([&watch](std::string_view topic, std::string_view payload, Delivery delivery,
                            const std::optional<MessageProperties>& properties) {
        watch.offer(topic, payload, delivery.retain, properties);
    });
    if (recorder)
        mqtt.tap().add([&recorder](std::string_view topic, std::string_view payload,
                                   Delivery delivery,
                                   const std::optional<MessageProperties>& properties) {
            recorder->record(received_now(topic, payload, delivery, properties));
        });
    // Without a broker step no connection is attempted. A failed one ends the run with 3 before a
    // scenario has started.
    if (broker_needed && !connect_headless(mqtt, broker, options, interrupted, err)) return 3;

    // The publisher is null only when uses_broker found no step in any scenario that needs the
    // broker. The same services, watch included, serve all the scenarios in turn.
    ScenarioServices services{.publisher = broker_needed ? &mqtt.publisher() : nullptr,
                              .watch = &watch,
                              .base_url = options.base_url.value_or(""),
                              .headers = headers,
                              .ca_file = options.cafile,
                              .environment = from_process_environment,
                              .redactor = command_line_secrets(options, headers)};
    const Paint paint{stdout_is_terminal()};
    std::vector<ScenarioResult> results;
    bool unreachable = false;
    // A failed scenario does not end the loop; `interrupted` is handed to each run instead. The
    // heading is flushed first, so that a slow first step already shows which scenario it belongs
    // to.
    for (const Scenario& scenario : scenarios) {
        out << scenario.name << " (" << scenario.file.string() << ")\n" << std::flush;
        results.push_back(
            run_scenario(scenario, services, interrupted, [&](const StepResult& step) {
                // Once set it stays set: a single unreachable step makes the exit status 3 even if
                // all later scenarios pass.
                unreachable |= step.unreachable;
                out << step_line(step, paint) << "\n" << std::flush;
            }));
    }
    // The client goes first because its tap feeds the recorder: in the other order a message could
    // still arrive at a recorder that has been stopped.
    mqtt.stop();
    if (recorder) recorder->stop();

    std::size_t passed = 0, failed = 0, skipped = 0;
    for (const ScenarioResult& r : results) {
        passed += r.count(StepResult::Outcome::passed);
        failed += r.count(StepResult::Outcome::failed);
        skipped += r.count(StepResult::Outcome::skipped);
    }
    out << passed << " passed, " << failed << " failed";
    if (skipped > 0) out << ", " << skipped << " skipped";
    out << "\n" << std::flush;

    // Written after the totals, so these are on `out` even when a report fails. Such a failure
    // returns 2 ahead of the statuses below, and a failed JUnit report leaves the JSON one
    // unwritten.
    try {
        if (options.junit) write_whole_file(*options.junit, junit_report(results));
        if (options.report) write_whole_file(*options.report, json_report(results));
    } catch (const ConfigError& e) {
        err << "pelworth: the report cannot be written: " << e.what() << "\n";
        return 2;
    }
    // A recording that broke off is only reported; the exit status still comes from the steps.
    if (recorder && recorder->failure())
        err << "pelworth: the recording stopped: " << *recorder->failure() << "\n";
    // The order ranks the statuses: with two failed steps, one of them unreachable, the result is
    // 3 and not 1.
    if (unreachable) return 3;
    return failed > 0 ? 1 : 0;
}

}  // namespace pelworth
