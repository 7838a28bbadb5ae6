/*
 * Runs the simulator as a child process and checks what it publishes through a local broker and
 * how it exits. In the first test the client's handler fills a list that the test body polls, so
 * one mutex guards both the list and the probe flag. The second test starts no broker, since each
 * bad command line must end the program by itself.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/client/mqtt_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_publisher.h"
#include "support/wait.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

TEST(Simulator, PublishesTrellumAndGatewayTelemetry) {
    TestBroker broker;
    std::mutex mutex;
    std::vector<std::pair<std::string, Value>> received;
    bool subscribed = false;
    StandardOutput out;
    MqttClient client(out);
    // Probes set the flag and stay out of the list, so however many were sent while waiting, the
    // count of ten below is not disturbed.
    client.add_handler([&](const MqttMessage& m) {
        std::lock_guard lock(mutex);
        if (m.topic == "probe")
            subscribed = true;
        else
            received.emplace_back(m.topic, m.document());
    });
    client.connect_to_broker("127.0.0.1", std::to_string(broker.port()), std::nullopt,
                             std::nullopt);
    // The broker holds the subscription once a probe comes through.
    TestPublisher probe(broker.port());
    // Each try publishes a new probe, because one sent before the subscription exists does not
    // reach the client.
    ASSERT_TRUE(wait_until([&] {
        probe.publish("probe", "{}");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        return subscribed;
    }));

    TempWorkingDir dir;
    ChildProcess sim(TRELLUM_SIM, {"--address", broker.address(), "--rate", "500", "--count", "10"},
                     dir.path());
    ASSERT_EQ(sim.wait(), 0) << sim.err();
    // The simulator may exit before its last message has reached the client. The lock is released
    // between checks so that the handler can append.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return received.size() == 10;
    }));
    std::lock_guard lock(mutex);
    int units = 0;
    int gateways = 0;
    for (const auto& [topic, document] : received) {
        // This must stop the test on failure, because the next line dereferences the member.
        ASSERT_NE(document.member("date"), nullptr) << topic;
        EXPECT_TRUE(document.member("date")->is<std::string>());
        if (topic.find("trellum") != std::string::npos) {
            ++units;
            for (const char* key :
                 {"schedule_active", "battery", "loiter_time_remaining", "signal_strength"})
                EXPECT_NE(document.member(key), nullptr) << key;
        } else {
            ++gateways;
            EXPECT_TRUE(document.member("links")->as<Value::Array>()->front().is<Value::Object>());
            EXPECT_TRUE(document.member("firmware")->is<Value::Object>());
        }
    }
    EXPECT_EQ(units, 8);
    EXPECT_EQ(gateways, 2);
}

TEST(Simulator, RejectsBadOptionsWithUsage) {
    TempWorkingDir dir;
    for (const auto& arguments : {std::vector<std::string>{"--rate", "fast"},
                                  {"--address", "nocolon"},
                                  {"--burst", "0"},
                                  {"stray"}}) {
        ChildProcess sim(TRELLUM_SIM, arguments, dir.path());
        EXPECT_EQ(sim.wait(), 2) << arguments.front();
        EXPECT_TRUE(sim.err().starts_with("usage: trellum-sim")) << sim.err();
    }
}

}  // namespace
