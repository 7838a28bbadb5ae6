/*
 * Runs the program and Locust as real child processes against a test broker. The program turns a
 * fleet description into a locustfile, which a master and two workers then run while a subscriber
 * records what reaches the broker. Three views must agree at the end: the recorded messages, the
 * devices named in the workers' output and the master's CSV statistics. The subscriber is created
 * before any child starts, since it could miss messages published earlier.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "core/payload/payload_document.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_subscriber.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

constexpr const char* LOCUST = "/usr/bin/locust";

// The devices that a worker's output says it ran.
std::vector<std::string> devices_run_by(const std::string& output) {
    static const std::regex LINE(R"(device (unit-\d+) on worker \d+)");
    std::vector<std::string> devices;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), LINE);
         it != std::sregex_iterator(); ++it)
        devices.push_back((*it)[1]);
    return devices;
}

// A fleet exported by the program runs on a Locust master with two workers of Debian's package:
// every device publishes from exactly one worker, and the master counts every publish.
TEST(Locust, AnExportedFleetRunsOnAMasterAndTwoWorkers) {
    TempWorkingDir dir;
    TestBroker broker;
    TestSubscriber counter(broker.port(), "site/#");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the exporter reads it. One publish each 500 ms for 5 s comes to about 10 messages per
    // device.
    std::ofstream(dir.path() / "fleet.yaml") << R"(name: warehouse
devices: {count: 20, id: "unit-{n:03}"}
topic: site/{id}/telemetry
payload: '{"unit": "{id}", "seq": {{seq}}, "battery": {{random:0:100}}}'
every: 500ms
duration: 5s
qos: 1
)";
    ChildProcess exported(PELWORTH_PROGRAM, {"--export-locust", "fleet.yaml", "cluster"},
                          dir.path());
    ASSERT_EQ(exported.wait(), 0) << exported.err();

    const std::string port = std::to_string(free_loopback_port());
    const std::string locustfile = (dir.path() / "cluster" / "locustfile.py").string();
    // With --expect-workers the headless master waits for both workers before it starts the load,
    // so they can be launched after it. The 20 users match the 20 devices, and 12 s leaves room
    // for the 5 s of publishing.
    ChildProcess master(LOCUST,
                        {"-f",
                         locustfile,
                         "--headless",
                         "--master",
                         "--expect-workers",
                         "2",
                         "--master-bind-host",
                         "127.0.0.1",
                         "--master-bind-port",
                         port,
                         "--host",
                         "mqtt://" + broker.address(),
                         "--users",
                         "20",
                         "--spawn-rate",
                         "20",
                         "--run-time",
                         "12s",
                         "--csv",
                         "stats"},
                        dir.path());
    std::vector<std::unique_ptr<ChildProcess>> workers;
    for (int i = 0; i < 2; ++i)
        workers.push_back(std::make_unique<ChildProcess>(
            LOCUST,
            std::vector<std::string>{"-f", locustfile, "--worker", "--master-host", "127.0.0.1",
                                     "--master-port", port},
            dir.path()));
    ASSERT_EQ(master.wait(90000), 0) << master.err();
    for (auto& worker : workers) worker->wait(30000);

    EXPECT_EQ(master.err().find("pre 2.0"), std::string::npos) << master.err();
    std::map<std::string, int> published;
    for (const auto& seen : counter.seen())
        ++published[*parse_document(seen.payload).member("unit")->as<std::string>()];
    EXPECT_EQ(published.size(), 20u);

    // A multiset keeps repeats: one device run by both workers would make 21 entries with 20
    // distinct names. Both sizes being 20 means that each device ran exactly once.
    std::multiset<std::string> run;
    for (auto& worker : workers) {
        const std::vector<std::string> devices = devices_run_by(worker->out() + worker->err());
        EXPECT_FALSE(devices.empty()) << worker->out() << worker->err();
        run.insert(devices.begin(), devices.end());
    }
    EXPECT_EQ(run.size(), 20u);
    EXPECT_EQ(std::set<std::string>(run.begin(), run.end()).size(), 20u);

    // The master's statistics: request type MQTT, named after the topic pattern.
    const std::string stats = read_file(dir.path() / "stats_stats.csv");
    std::smatch row;
    // The captured number is the request count and the 0 after it the failure count, so failed
    // publishes would leave no matching row.
    ASSERT_TRUE(std::regex_search(stats, row, std::regex(R"(MQTT,site/\{id\}/telemetry,(\d+),0,)")))
        << stats;
    EXPECT_EQ(std::stoul(row[1]), counter.seen().size());
}

}  // namespace
