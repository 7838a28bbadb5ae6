#include "core/recording/replay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include "core/broker/paced_sender.h"
#include "core/error.h"
#include "core/recording/sqlite_database.h"

namespace pelworth {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether it was paused or stopped.
constexpr auto PAUSE_POLL = std::chrono::milliseconds(20);
constexpr double LONGEST_GAP_US = 100.0 * 365 * 24 * 3600 * 1e6;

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

Replay::Outcome Replay::run(const std::atomic<bool>& cancelled, const std::atomic<bool>& paused,
                            const Progress& progress) {
    Outcome outcome;
    PacedSender sender(publisher_);
    std::optional<std::int64_t> first_us;
    Clock::time_point start = Clock::now();
    Publication next;
    // MQTT 3.1.1 carries no properties: the messages go without them.
    const bool with_properties = publisher_.version() == MqttVersion::v5;
    // When the message recorded at `at_us` is due. Within any speed's reach: a gap that would be
    // longer than a century is one.
    const auto due = [&](std::int64_t at_us) {
        const double gap_us = static_cast<double>(at_us - *first_us) / *settings_.speed;
        return start + std::chrono::microseconds(
                           static_cast<std::int64_t>(std::clamp(gap_us, 0.0, LONGEST_GAP_US)));
    };
    // Until the message is due; a pause moves the schedule on by the time it held.
    const auto wait_for = [&](std::int64_t at_us) {
        for (;;) {
            if (paused) {
                const Clock::time_point began = Clock::now();
                while (paused && !cancelled) std::this_thread::sleep_for(PAUSE_POLL);
                start += Clock::now() - began;
            }
            if (cancelled) return false;
            const Clock::time_point until = settings_.speed ? due(at_us) : Clock::now();
            if (Clock::now() >= until) return true;
            std::this_thread::sleep_for(
                std::min<Clock::duration>(PAUSE_POLL, until - Clock::now()));
        }
    };
    try {
        recording_.for_each(
            [&](const RecordedMessage& message) {
                if (!first_us) first_us = message.received_at_us;
                if (!wait_for(message.received_at_us)) return false;
                next.topic = settings_.rewrite.apply(message.topic);
                next.payload = message.payload;
                next.delivery = message.delivery;
                next.properties = with_properties
                                      ? properties_of(message).value_or(MessageProperties{})
                                      : MessageProperties{};
                outcome.failure = sender.send(next, cancelled);
                if (outcome.failure) return false;
                if (progress) progress(sender.handed());
                return true;
            },
            cancelled);
    } catch (const RecordingError& e) {
        outcome.failure = e.what();
        outcome.unreadable = true;
    }
    if (!outcome.failure && !cancelled) outcome.failure = sender.drain(cancelled);
    outcome.sent = sender.handed();
    outcome.acknowledged = sender.acknowledged();
    outcome.refused = sender.refused();
    return outcome;
}

}  // namespace pelworth
