#include "core/recording/replay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <thread>

#include "core/common/error.h"
#include "core/publish/paced_sender.h"
#include "core/recording/sqlite_database.h"

namespace pelworth {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether it was paused or stopped.
constexpr auto PAUSE_POLL = std::chrono::milliseconds(20);
constexpr double LONGEST_GAP_US = 100.0 * 365 * 24 * 3600 * 1e6;
// The times a recording can sanely hold: from 1970 to 2100, in microseconds since the epoch.
constexpr std::int64_t EARLIEST_US = 0;
constexpr std::int64_t LATEST_US = 4102444800LL * 1000000;

std::string local_time_text(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

std::optional<double> replay_speed_named(const std::string& text) {
    if (text == "max") return std::nullopt;
    double speed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), speed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(speed) ||
        speed <= 0)
        throw ConfigError("A replay speed is a number above 0, as 1 or 10, or max: " + text);
    return speed;
}

Replay::Replay(RecordingReader& recording, Publisher& publisher, ReplaySettings settings)
    : recording_(recording), publisher_(publisher), settings_(std::move(settings)) {}

Replay::Outcome Replay::run(const std::atomic<bool>& stopped, const std::atomic<bool>& paused,
                            const Progress& progress, const Notice& notice) {
    Outcome outcome;
    PacedSender sender(publisher_);
    const auto tell = [&](const std::string& text) {
        if (notice) notice(text);
    };
    const auto row = [&] { return "row " + std::to_string(recording_.visiting_row()); };
    std::optional<std::int64_t> first_us;
    std::optional<std::int64_t> last_us;
    Clock::time_point start = Clock::now();
    Publication next;
    // MQTT 3.1.1 carries no properties: the messages go without them.
    const bool with_properties = publisher_.version() == MqttVersion::v5;
    // Until the message is due; a pause moves the schedule on by the time it held.
    const auto wait_until = [&](Clock::time_point due) {
        bool announced = false;
        for (;;) {
            if (paused) {
                const Clock::time_point began = Clock::now();
                while (paused && !stopped) std::this_thread::sleep_for(PAUSE_POLL);
                start += Clock::now() - began;
                due += Clock::now() - began;
                announced = false;
            }
            if (stopped) return false;
            const Clock::time_point now = Clock::now();
            if (now >= due) return true;
            if (!announced && due - now > ANNOUNCED_WAIT) {
                announced = true;
                const auto at =
                    std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(due - now);
                tell("the next message (" + row() + ") is due at " + local_time_text(at));
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(PAUSE_POLL, due - now));
        }
    };
    // When the message recorded at `at_us` is due, or none when it goes at once: as fast as the
    // broker takes them, and for a time that is out of order or out of range.
    const auto due = [&](std::int64_t at_us) -> std::optional<Clock::time_point> {
        if (!settings_.speed) return std::nullopt;
        if (at_us < EARLIEST_US || at_us > LATEST_US) {
            tell(row() + " was recorded at a time out of range (" + std::to_string(at_us) +
                 " µs): sent at once");
            return std::nullopt;
        }
        if (last_us && at_us < *last_us) {
            // A clock set back while recording: the schedule goes on from this row, so that only
            // it goes at once, not every row up to the time the clock had reached.
            tell(row() + " was recorded before the row ahead of it: sent at once");
            *first_us -= *last_us - at_us;
            last_us = at_us;
            return std::nullopt;
        }
        if (!first_us) first_us = at_us;
        last_us = at_us;
        // Both times are in range, so the gap cannot overflow.
        const double gap_us = static_cast<double>(at_us - *first_us) / *settings_.speed;
        return start + std::chrono::microseconds(
                           static_cast<std::int64_t>(std::min(gap_us, LONGEST_GAP_US)));
    };
    try {
        recording_.for_each(
            [&](const RecordedMessage& message) {
                next.topic = settings_.rewrite.apply(message.topic);
                if (const auto why = why_topic_cannot_be_published(next.topic)) {
                    ++outcome.skipped;
                    const std::string said =
                        row() + " not sent: " + *why + ": " + shown_topic(next.topic);
                    if (!outcome.first_skipped) outcome.first_skipped = said;
                    tell(said);
                    return true;
                }
                // Also a message that goes at once waits while the replay is paused.
                if (!wait_until(due(message.received_at_us).value_or(Clock::now()))) return false;
                if (stopped) return false;
                next.payload = message.payload;
                next.delivery = message.delivery;
                next.properties = with_properties
                                      ? properties_of(message).value_or(MessageProperties{})
                                      : MessageProperties{};
                outcome.failure = sender.send(next, stopped);
                if (outcome.failure) {
                    *outcome.failure = row() + ": " + *outcome.failure;
                    return false;
                }
                if (progress) progress(sender.handed());
                return true;
            },
            stopped);
    } catch (const RecordingError& e) {
        outcome.failure = e.what();
        outcome.unreadable = true;
    }
    if (!outcome.failure && !stopped) {
        outcome.failure = sender.drain(stopped);
    } else {
        // Stopped, or ended by a failure: what was handed over may still be on its way, and
        // counts once it has left.
        sender.drain_for(STOP_DRAIN);
    }
    outcome.sent = sender.left();
    outcome.acknowledged = sender.acknowledged();
    outcome.refused = sender.refused();
    return outcome;
}

}  // namespace pelworth
