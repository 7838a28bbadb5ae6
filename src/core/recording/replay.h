#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/broker/publisher.h"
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
// properties as recorded, and the recorded gaps between them divided by the speed.
class Replay {
  public:
    struct Outcome {
        std::uint64_t sent = 0;  // handed to the connection
        std::uint64_t acknowledged = 0;
        std::uint64_t refused = 0;
        std::optional<std::string> failure;
        bool unreadable = false;  // the failure is the recording's: it could not be read
    };
    // Told from the replaying thread after each message handed over.
    using Progress = std::function<void(std::uint64_t sent)>;

    Replay(RecordingReader& recording, Publisher& publisher, ReplaySettings settings);

    // Runs on the calling thread until every message has left (QoS 1 and 2: acknowledged), a
    // failure, or `cancelled`. While `paused`, nothing is sent and the schedule waits with it.
    Outcome run(const std::atomic<bool>& cancelled, const std::atomic<bool>& paused,
                const Progress& progress = {});

  private:
    RecordingReader& recording_;
    Publisher& publisher_;
    ReplaySettings settings_;
};

}  // namespace pelworth
