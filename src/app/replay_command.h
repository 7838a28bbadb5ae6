#pragma once

#include <atomic>
#include <ostream>

#include "core/broker/tls_settings.h"
#include "core/client/mqtt_client.h"
#include "core/common/options_record.h"

namespace pelworth {

// `--replay FILE`: publishes the recording to the broker of `--address` without a window,
// reporting progress on `err`, and returns the exit status: 0 once every message has left
// (acknowledged at QoS 1 and 2), 1 when the broker could not be reached, refused messages or
// stopped taking them, or `interrupted` became true; 2 for a file or an option that cannot be used.
int run_replay(const Options& options, const TlsSettings& tls, MqttVersion version,
               const std::atomic<bool>& interrupted, std::ostream& err);

}  // namespace pelworth
