/*
 * Holds two commands that start from a fleet file: one plays the devices against a broker, the
 * other exports them for Locust. The simulation checks the address, the connection count, the
 * fleet file and the open-file limit in that order, and a fault in any of them ends it with 2
 * before it connects. While it runs, a callback prints the progress, and the summary then decides
 * between 0 and 1.
 */
#include "app/simulate_command.h"

#include <sys/resource.h>

#include <charconv>

#include "app/options.h"
#include "core/broker/broker_address.h"
#include "core/common/error.h"
#include "core/fleet/fleet_file.h"
#include "core/fleet/fleet_run.h"
#include "core/fleet/locust_export.h"

namespace pelworth {

namespace {

// Descriptors a connection holds: its socket, the library's wake pair and our own wake.
constexpr rlim_t DESCRIPTORS_A_CONNECTION = 4;
constexpr rlim_t DESCRIPTORS_BESIDE = 64;

// Raises the open-file limit to what the connections need (beyond the hard limit where the
// system allows it); says so when they cannot all be had.
std::optional<std::string> allow_descriptors(std::size_t connections) {
    // The fixed share is added once: 100 connections need 64 + 4 * 100 = 464 descriptors.
    const rlim_t needed = DESCRIPTORS_BESIDE + DESCRIPTORS_A_CONNECTION * connections;
    rlimit limit{};
    // If the limit cannot be read, the run goes ahead without a message, just as when the limit is
    // already high enough.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return std::nullopt;
    // Asks for just the needed soft limit and lifts the hard limit only if it is lower: 464 needed
    // under a hard limit of 4096 asks for 464 and 4096. Lifting the hard limit normally takes
    // privileges, so this call may be refused.
    rlimit wanted{needed, std::max(needed, limit.rlim_max)};
    if (setrlimit(RLIMIT_NOFILE, &wanted) == 0) return std::nullopt;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return std::to_string(connections) + " connections need about " + std::to_string(needed) +
           " open files, and the limit is " + std::to_string(limit.rlim_max) +
           " (ulimit -Hn): raise it, or share the devices with --connections K";
}

// Takes the text only if the whole of it is a number: "12" gives 12, while "", "12x", " 12", "+5",
// "-3" and a number too large for size_t give nothing. Zero is refused because a count of 0 in the
// settings means one connection per device.
std::optional<std::size_t> connections_named(const std::string& text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

}  // namespace

int run_simulation(const Options& options, const TlsSettings& tls, MqttVersion version,
                   const std::atomic<bool>& interrupted, std::ostream& out, std::ostream& err) {
    if (!options.address || options.address->empty()) {
        reject_command_line(err, "argument --simulate: needs --address HOST:PORT");
        return 2;
    }
    FleetConnectSettings settings;
    settings.username = options.username;
    settings.password = options.password;
    settings.tls = tls;
    settings.version = version;
    try {
        const BrokerAddress broker = split_broker_address(*options.address);
        settings.host = broker.host;
        settings.port = broker.port;
        settings.transport = broker.tls ? Transport::tls : Transport::plain;
    } catch (const Error& e) {
        reject_command_line(err, e.what());
        return 2;
    }
    if (options.connections) {
        const auto k = connections_named(*options.connections);
        if (!k) {
            reject_command_line(err, "argument --connections: a whole number above 0, not '" +
                                         *options.connections + "'");
            return 2;
        }
        settings.connections = *k;
    }
    Fleet fleet;
    try {
        fleet = read_fleet(*options.simulate);
    } catch (const FleetFileError& e) {
        err << "pelworth: " << e.what() << "\n";
        return 2;
    }
    // With 100 devices, no --connections gives 100, 8 gives 8, and 500 is capped at 100. This
    // figure serves only the descriptor check; the run gets the settings as they stand.
    const std::size_t connections = settings.connections == 0
                                        ? fleet.count
                                        : std::min<std::size_t>(settings.connections, fleet.count);
    // Has to come before the run connects, as each connection takes its descriptors from this
    // limit.
    if (const auto why = allow_descriptors(connections)) {
        err << "pelworth: " << *why << "\n";
        return 2;
    }
    FleetRun run(fleet, settings);
    try {
        run.connect(interrupted);
    } catch (const ConnectionError& e) {
        err << "pelworth: " << e.what() << "\n";
        return 3;
    }
    out << "fleet " << fleet.name << ": " << fleet.count << " devices on " << run.connections()
        << " connections, " << fleet.target_rate() << " messages/s\n"
        << std::flush;
    // Each progress line is flushed, so that it shows up at once in a pipe or a file too.
    const FleetSummary summary = run.run(interrupted, [&](const FleetCounts& counts) {
        out << progress_line(fleet, counts) << "\n" << std::flush;
    });
    // An interrupted run still prints its summary, and its status comes from complete() like that
    // of any other run.
    if (summary.interrupted) out << "interrupted\n";
    for (const std::string& line : summary_lines(fleet, summary)) out << line << "\n";
    out << std::flush;
    return summary.complete() ? 0 : 1;
}

int export_locust_files(const Options& options, MqttVersion version, std::ostream& out,
                        std::ostream& err) {
    // The option carries the fleet file first and the folder second. A shorter list makes `at`
    // throw std::out_of_range, which is not caught here.
    const std::string& file = options.export_locust.at(0);
    const std::filesystem::path folder = options.export_locust.at(1);
    try {
        const Fleet fleet = read_fleet(file);
        export_locust(fleet, version == MqttVersion::v5 ? "5" : "3.1.1", folder);
        // Reached only once the export has returned without throwing. Users and spawn rate are
        // both the device count, so 50 devices are started at 50 a second, in about one second. W,
        // BROKER, PORT and MASTER are left for the user to fill in.
        out << "Wrote " << (folder / "locustfile.py").string() << " and "
            << (folder / "fleet.json").string() << " for " << fleet.count << " devices.\n"
            << "Start a master:  locust -f " << (folder / "locustfile.py").string()
            << " --headless --master --expect-workers W --host mqtt://BROKER:PORT --users "
            << fleet.count << " --spawn-rate " << fleet.count << "\n"
            << "and W workers:   locust -f " << (folder / "locustfile.py").string()
            << " --worker --master-host MASTER\n";
    } catch (const FleetFileError& e) {
        err << "pelworth: " << e.what() << "\n";
        return 2;
    } catch (const ConfigError& e) {
        err << "pelworth: " << e.what() << "\n";
        return 2;
    }
    return 0;
}

}  // namespace pelworth
