#pragma once

#include <atomic>
#include <ostream>
#include <vector>

#include "core/broker/tls_settings.h"
#include "core/client/mqtt_client.h"
#include "core/common/options_record.h"
#include "core/rest/request_headers.h"

namespace pelworth {

// `--run PATH...`: runs scenario files without a window, one line per step on `out`, and
// returns the exit status: 0 when every scenario passed, 1 when a check failed (or `interrupted`
// became true), 2 for a command line, a scenario file or a report file that cannot be used, 3
// when the broker or a server could not be reached.
int run_scenarios(const Options& options, const TlsSettings& tls, MqttVersion version,
                  const std::vector<HeaderRow>& headers, const std::atomic<bool>& interrupted,
                  std::ostream& out, std::ostream& err);

}  // namespace pelworth
