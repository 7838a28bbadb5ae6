/*
 * Runs a whole replay as one straight sequence: check the options, open the recording, connect,
 * publish, then turn the outcome into an exit status. Option and file errors are found before
 * connecting, so they return 2 without touching the broker. The publishing loop reports back
 * through two callbacks, one for progress and one for notices, and both write to the same error
 * stream as the final summary.
 */
#include "app/replay_command.h"

#include <chrono>
#include <thread>

#include "app/headless_connect.h"
#include "app/options.h"
#include "core/broker/broker_address.h"
#include "core/common/error.h"
#include "core/recording/replay.h"
#include "core/recording/sqlite_database.h"

namespace pelworth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto PROGRESS_EVERY = std::chrono::seconds(1);

// Prints nothing: a replay subscribes to nothing, so nothing would be echoed.
class NoConsole : public Console {
  public:
    void write(std::string_view) override {}
};

std::string progress_line(std::uint64_t sent, std::uint64_t total) {
    return "pelworth: replayed " + std::to_string(sent) + " of " + std::to_string(total) +
           " messages";
}

}  // namespace

// `options.replay` must be set, since it is read without a check; only the address is tested here.
int run_replay(const Options& options, const TlsSettings& tls, MqttVersion version,
               const std::atomic<bool>& interrupted, std::ostream& err) {
    if (!options.address || options.address->empty()) {
        reject_command_line(err, "argument --replay: needs --address HOST:PORT");
        return 2;
    }
    ReplaySettings settings;
    BrokerAddress broker;
    try {
        settings.speed = replay_speed_named(options.speed.value_or("1"));
        if (options.topic_rewrite) settings.rewrite = TopicRewrite::parse(*options.topic_rewrite);
        broker = split_broker_address(*options.address);
    } catch (const Error& e) {
        reject_command_line(err, e.what());
        return 2;
    }
    std::unique_ptr<RecordingReader> recording;
    std::uint64_t total = 0;
    try {
        recording = std::make_unique<RecordingReader>(*options.replay);
        total = recording->count();
    } catch (const RecordingError& e) {
        err << "pelworth: " << e.what() << "\n";
        return 2;
    }

    NoConsole console;
    MqttClient mqtt(console, tls, version);
    mqtt.set_send_only();
    if (!connect_headless(mqtt, broker, options, interrupted, err)) return 1;

    err << "pelworth: replaying " << total << " messages from " << *options.replay << " to "
        << broker.text() << "\n";
    const Clock::time_point start = Clock::now();
    Clock::time_point next_report = start + PROGRESS_EVERY;
    const std::atomic<bool> not_paused{false};
    const Replay::Outcome outcome =
        Replay(*recording, mqtt.publisher(), settings)
            .run(
                interrupted, not_paused,
                [&](std::uint64_t sent) {
                    // At most one line a second: the next time is counted from this report, not
                    // from the previous deadline, so a stall of five seconds gives one late line
                    // and not five in a row.
                    if (Clock::now() < next_report) return;
                    next_report = Clock::now() + PROGRESS_EVERY;
                    err << progress_line(sent, total) << "\n";
                },
                [&](const std::string& notice) { err << "pelworth: " << notice << "\n"; });
    // Taken before the client stops, so the reported time covers the publishing alone.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    mqtt.stop();
    // Tested before the outcome, so that an interrupted run is reported as interrupted even if it
    // also recorded a failure.
    if (interrupted) {
        err << "pelworth: replay interrupted after " << outcome.sent << " of " << total
            << " messages\n";
        return 1;
    }
    // A recording that fails before the first message counts as an unusable file, status 2. If it
    // fails after some were sent, the next branch reports how far the replay got and returns 1.
    // This relies on `failure` being set whenever `unreadable` is.
    if (outcome.unreadable && outcome.sent == 0) {
        err << "pelworth: " << *outcome.failure << "\n";
        return 2;
    }
    if (outcome.failure) {
        err << "pelworth: replay stopped after " << outcome.sent << " of " << total
            << " messages: " << *outcome.failure << "\n";
        return 1;
    }
    err << progress_line(outcome.sent, total) << " in " << ms << " ms";
    if (outcome.acknowledged > 0) err << "; the broker acknowledged " << outcome.acknowledged;
    err << "\n";
    // Rows that no broker would take are the recording's damage, each named above.
    if (outcome.skipped > 0)
        err << "pelworth: " << outcome.skipped << " rows of " << *options.replay
            << " could not be sent\n";
    // A refusal outranks skipped rows: with 3 skipped and 1 refused both lines are printed and the
    // status is 1, while 3 skipped alone give 2.
    if (outcome.refused > 0) {
        err << "pelworth: the broker refused " << outcome.refused << " messages\n";
        return 1;
    }
    return outcome.skipped > 0 ? 2 : 0;
}

}  // namespace pelworth
