/*
 * Writes small YAML texts to a file, reads each back with read_fleet and checks the resulting
 * fleet, its defaults, its JSON export and the errors for bad input. One fixture supplies the
 * file: its folder lasts for the test, but the file in it is replaced by each write, so a text
 * must be read before the next one is written. The refusal cases compare the start of the error
 * message with the path and position, then look for a phrase in it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/fleet/fleet_file.h"
#include "core/fleet/locust_export.h"
#include "core/payload/payload_document.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace std::chrono_literals;

namespace {

class FleetFile : public testing::Test {
  protected:
    // The temporary stream is closed at the end of its statement, so the text is in the file
    // before the path goes back to the caller.
    std::filesystem::path write(const std::string& text) {
        const auto path = folder_ / "fleet.yaml";
        std::ofstream(path) << text;
        return path;
    }
    std::filesystem::path folder_ = test_support::make_temp_dir("fleet-file");
};

TEST_F(FleetFile, EveryKeyIsReadAndDevicesGetTheirOwnIdentityTopicAndPayload) {
    // The payload here has bare double braces and so is not JSON; it has to come through as text,
    // with its placeholders unfilled.
    const Fleet fleet = read_fleet(write(R"(name: warehouse
devices: {count: 500, id: "unit-{n:04}"}
topic: site/north/{id}/telemetry
payload: {"date": "{{now}}", "unit": "{id}", "battery": {{random:0:100}}, "seq": {{seq}}}
every: 1s
duration: 60s
qos: 1
retain: true
)"));
    EXPECT_EQ(fleet.name, "warehouse");
    EXPECT_EQ(fleet.count, 500u);
    // The 04 in the id is a least width, not a limit: 7 is padded to 0007, while 12345 keeps its
    // five digits.
    EXPECT_EQ(fleet.identity(7), "unit-0007");
    EXPECT_EQ(fleet.identity(12345), "unit-12345");
    EXPECT_EQ(fleet.for_device(fleet.topic, 42), "site/north/unit-0042/telemetry");
    // The payload is its template as written.
    EXPECT_EQ(
        fleet.payload,
        R"({"date": "{{now}}", "unit": "{id}", "battery": {{random:0:100}}, "seq": {{seq}}})");
    EXPECT_EQ(fleet.every, 1s);
    EXPECT_EQ(fleet.duration, 60s);
    // A fleet is bounded by a duration or by a count of messages; the one not given stays empty.
    EXPECT_FALSE(fleet.messages);
    EXPECT_EQ(fleet.qos, 1);
    EXPECT_TRUE(fleet.retain);
    // 500 devices that each send once per second make 500 messages per second.
    EXPECT_DOUBLE_EQ(fleet.target_rate(), 500.0);

    const Fleet counted = read_fleet(write(R"(name: small
devices: {count: 3}
topic: t/{n}
payload: '{"unit": "{id}", "seq": {{seq}}}'
count: 10
)"));
    // Without an id in the file, a device's identity is "device-" and its number.
    EXPECT_EQ(counted.identity(2), "device-2");
    // The top-level count is the number of messages and is distinct from the count of 3 inside
    // devices.
    EXPECT_EQ(counted.messages, 10u);
    EXPECT_EQ(counted.every, 1s);
    EXPECT_EQ(counted.qos, 0);
    // The single quotes are YAML's own and do not become part of the payload.
    EXPECT_EQ(counted.payload, R"({"unit": "{id}", "seq": {{seq}}})");

    // What the locustfile reads is JSON with the same fleet.
    const Value json = parse_document(fleet_json(fleet, "5"));
    EXPECT_EQ(*json.member("payload")->as<std::string>(), fleet.payload);
    // Durations are exported as whole milliseconds, so 1s becomes 1000 and 60s becomes 60000.
    EXPECT_EQ(*json.member("every_ms")->as<std::int64_t>(), 1000);
    EXPECT_EQ(*json.member("duration_ms")->as<std::int64_t>(), 60000);
    EXPECT_EQ(*json.member("mqtt_version")->as<std::string>(), "5");
}

TEST_F(FleetFile, EveryMistakeIsRefusedWithItsLineAndColumn) {
    // The place is line and column, both counted from 1. In "devices: {count: 0}" on the second
    // line the 0 is the 18th character, hence ":2:18:". A bad value is reported where the value
    // stands, an unknown key where the key stands, and a missing or conflicting key at ":1:1:".
    // The last case gives only a line and an empty phrase, which any message contains, so it
    // checks the position alone.
    struct Case {
        const char* text;
        const char* place;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"name: f\ntopic: t\nduration: 1s", ":1:1:", "a fleet needs devices"},
             {"name: f\ndevices: {count: 0}\ntopic: t\nduration: 1s",
              ":2:18:", "count is a whole number from 1"},
             {"name: f\ndevices: {count: 2, id: unit}\ntopic: t\nduration: 1s",
              ":2:25:", "id holds {n}"},
             {"name: f\ndevices: {count: 2, size: 3}\ntopic: t\nduration: 1s",
              ":2:21:", "unknown key \"size\" in devices"},
             {"name: f\ndevices: {count: 2}\ntopic: t/#\nduration: 1s", ":3:8:", "wildcard"},
             {"name: f\ndevices: {count: 2}\ntopic: t\n", ":1:1:", "a duration or for a count"},
             {"name: f\ndevices: {count: 2}\ntopic: t\nduration: 1s\ncount: 3",
              ":1:1:", "give one of them"},
             {"name: f\ndevices: {count: 2}\ntopic: t\ncount: 0",
              ":4:8:", "count is a whole number from 1"},
             {"name: f\ndevices: {count: 2}\ntopic: t\nduration: 1s\nevery: 0ms",
              ":5:8:", "above zero"},
             {"name: f\ndevices: {count: 2}\ntopic: t\nduration: soon", ":4:11:", "duration"},
             {"name: f\ndevices: {count: 2}\ntopic: t\nduration: 1s\nqos: 3",
              ":5:6:", "qos is a whole number"},
             {"name: f\ndevices: {count: 2}\ntopic: t\nduration: 1s\nretain: yes",
              ":5:9:", "true or false"},
             {"name: f\ndevices: {count: 2}\ntopic: t\nduration: 1s\nrate: 3",
              ":5:1:", "unknown key \"rate\" in a fleet"},
             {"name: f\ndevices: {count: 2}\ntopic: t\nduration: 1s\npayload: '{{random:9:1}}'",
              ":5:10:", "the payload's template cannot be used"},
             {"name: f\ndevices: {count: 2}\ntopic: t\nduration: 1s\npayload:\n  a: 1",
              ":6:3:", "payload is written in braces"},
             {"name: f\ndevices: [2]\ntopic: t\nduration: 1s", ":2:10:", "devices is a mapping"},
             {"name: f\ndevices: {count: 2}\ntopic: t\nduration: 1s\npayload: {a: [}", ":5:", ""},
         }) {
        SCOPED_TRACE(c.text);
        const auto path = write(c.text);
        try {
            read_fleet(path);
            // Reached only when the bad text was accepted. An exception of another type is not
            // caught here and fails the test too.
            ADD_FAILURE() << "read";
        } catch (const FleetFileError& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with(path.string() + c.place)) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
    // A path that is a folder is refused with the same exception type as a bad text.
    EXPECT_THROW(read_fleet(folder_), FleetFileError);
}

}  // namespace
