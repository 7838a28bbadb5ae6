#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/broker/broker_connection.h"
#include "core/broker/tls_settings.h"
#include "core/fleet/fleet.h"
#include "core/payload/payload_template.h"

namespace pelworth {

// Where and how a fleet connects: the broker and login of the command line or of the window.
struct FleetConnectSettings {
    std::string host;
    std::string port;
    std::optional<std::string> username;
    std::optional<std::string> password;
    Transport transport = Transport::plain;
    TlsSettings tls;
    MqttVersion version = MqttVersion::v3_1_1;
    // 0: one connection a device, its identity the client id; else the devices shared over so many.
    std::size_t connections = 0;
};

// What a fleet has done so far, and at its end.
struct FleetCounts {
    std::uint64_t sent = 0;          // handed to a connection
    std::uint64_t acknowledged = 0;  // QoS 1 and 2
    std::uint64_t refused = 0;       // by the broker (MQTT 5 reason codes), QoS 1 and 2
    std::uint64_t unsent = 0;        // due, but their connection was down
    double seconds = 0;
    double rate() const { return seconds > 0 ? static_cast<double>(sent) / seconds : 0; }
};

struct FleetSummary {
    FleetCounts counts;
    std::uint64_t not_acknowledged = 0;  // QoS 1 and 2, when the run ended
    bool interrupted = false;
    // Publish to acknowledgement, QoS 1 and 2, in milliseconds.
    std::optional<double> p50_ms, p95_ms, p99_ms;
    // Whether every message due was sent, and acknowledged at QoS 1 and 2.
    bool complete() const;
};

// Publishes a fleet's messages on time over its own connections: one thread paces every device
// (a device's first message at its share of the first interval), each connection's network
// thread sends and counts the acknowledgements.
class FleetRun {
  public:
    FleetRun(const Fleet& fleet, FleetConnectSettings settings);
    ~FleetRun();
    FleetRun(const FleetRun&) = delete;
    FleetRun& operator=(const FleetRun&) = delete;

    // Opens every connection; throws ConnectionError naming the first that cannot be opened or
    // that the broker refuses. `cancelled` gives up.
    void connect(const std::atomic<bool>& cancelled);
    std::size_t connections() const { return connections_.size(); }
    // Runs until every device is done or `stop` becomes true, telling `progress` every second.
    FleetSummary run(const std::atomic<bool>& stop,
                     const std::function<void(const FleetCounts&)>& progress);

  private:
    struct Connection;
    struct Tally;
    void publish(std::size_t device, std::uint64_t seq);
    FleetCounts counts(double seconds) const;

    const Fleet& fleet_;
    FleetConnectSettings settings_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::string> identities_;
    std::vector<std::string> topics_;
    // Filled on the pacing thread alone.
    std::unique_ptr<PayloadTemplate> payload_;
    std::unique_ptr<Tally> tally_;
};

// One line for the summary: "sent 600, acknowledged 600, refused 0, not acknowledged 0 in 6.0 s:
// 100.0 messages/s of 100 (1.00)", and the latencies when there are any.
std::vector<std::string> summary_lines(const Fleet& fleet, const FleetSummary& summary);
std::string progress_line(const Fleet& fleet, const FleetCounts& counts);

}  // namespace pelworth
