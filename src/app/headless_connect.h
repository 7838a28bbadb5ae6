#pragma once

#include <atomic>
#include <ostream>

#include "core/broker/broker_address.h"
#include "core/client/mqtt_client.h"
#include "core/common/options_record.h"

namespace pelworth {

// Connects a command without a window (a replay, a scenario run) with the command line's login,
// saying on `err` why it could not: the broker unreachable or refusing. Returns whether the
// broker accepted the connection.
bool connect_headless(MqttClient& mqtt, const BrokerAddress& broker, const Options& options,
                      const std::atomic<bool>& interrupted, std::ostream& err);

}  // namespace pelworth
