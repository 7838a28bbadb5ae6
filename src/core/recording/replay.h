#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/publish/publisher.h"
#include "core/recording/recording_reader.h"
#include "core/recording/topic_rewrite.h"

namespace pelworth {

struct ReplaySettings {
    // How many times faster than recorded; none: as fast as the broker takes them.
    std::optional<double> speed = 1.0;
    TopicRewrite rewrite;
};

// "max" or a positive number ("1", "10", "0.5"); throws ConfigError for anything else.
std::optional<double> replay_speed_named(const std::string& text);

// Publishes a recording's messages in order, with their payloads, QoS, retain flags and MQTT 5
// properties as recorded, and the recorded gaps between them divided by the speed. A row whose
// topic no broker would take is reported by its id and not sent; a row whose time is out of order
// or out of any sane range is reported and sent at once.
class Replay {
  public:
    // A stopped replay waits this long for what it handed over to leave, so that the count it
    // gives is what the broker got.
    static constexpr std::chrono::seconds STOP_DRAIN{2};
    // A wait longer than this is announced with the time it ends.
    static constexpr std::chrono::seconds ANNOUNCED_WAIT{60};

    struct Outcome {
        std::uint64_t sent = 0;  // left: written at QoS 0, acknowledged at QoS 1 and 2
        std::uint64_t acknowledged = 0;
        std::uint64_t refused = 0;
        std::uint64_t skipped = 0;                 // rows not sent, each reported
        std::optional<std::string> first_skipped;  // what was said of the first of them
        std::optional<std::string> failure;
        bool unreadable = false;  // the failure is the recording's: it could not be read
    };
    // Told from the replaying thread after each message handed over, with the count handed over.
    using Progress = std::function<void(std::uint64_t sent)>;
    // A row that was not sent or not sent on time, or a long wait, in words for the user.
    using Notice = std::function<void(const std::string& text)>;

    Replay(RecordingReader& recording, Publisher& publisher, ReplaySettings settings);

    // Runs on the calling thread until every message has left (QoS 1 and 2: acknowledged), a
    // failure, or `stopped`. While `paused`, nothing is sent and the schedule waits with it.
    Outcome run(const std::atomic<bool>& stopped, const std::atomic<bool>& paused,
                const Progress& progress = {}, const Notice& notice = {});

  private:
    RecordingReader& recording_;
    Publisher& publisher_;
    ReplaySettings settings_;
};

}  // namespace pelworth
