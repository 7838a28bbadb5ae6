#pragma once

#include <atomic>
#include <ostream>

#include "core/broker/tls_settings.h"
#include "core/client/mqtt_client.h"
#include "core/common/options_record.h"

namespace pelworth {

// `--simulate FLEET`: publishes a fleet's devices to the broker of `--address` without a window,
// a progress line every second and a summary at the end on `out`, and returns the exit status:
// 0 when every message was sent (and acknowledged at QoS 1 and 2), 1 otherwise (an interrupt
// too, which ends the run in order), 2 for a command line or fleet file that cannot be used, 3
// when the broker cannot be reached.
int run_simulation(const Options& options, const TlsSettings& tls, MqttVersion version,
                   const std::atomic<bool>& interrupted, std::ostream& out, std::ostream& err);

// `--export-locust FLEET DIR`: 0 once written, 2 for a fleet or a folder that cannot be used.
int export_locust_files(const Options& options, MqttVersion version, std::ostream& out,
                        std::ostream& err);

}  // namespace pelworth
