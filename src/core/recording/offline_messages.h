#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/message/mqtt_message.h"
#include "core/recording/recording_reader.h"

namespace pelworth {

// Hands a recording's messages to `handler` in the order recorded, as the dispatch hands live
// ones: a payload that is not UTF-8 or not JSON is left out, the rest goes as compact JSON with
// its recorded arrival, QoS, retain flag and properties. Nothing is echoed. The handler and
// `progress` are called from threads of the function's own, one call at a time, and all calls end
// before it returns. Returns how many messages it read; `progress` hears the count now and then.
std::uint64_t deliver_recording(RecordingReader& recording, const MessageHandler& handler,
                                const std::atomic<bool>& cancelled,
                                const std::function<void(std::uint64_t read)>& progress = {});

}  // namespace pelworth
