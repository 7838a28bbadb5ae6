/*
 * Runs the built program as a child process with `--simulate` against a broker that belongs to the
 * test, then compares its exit status, its output and the messages a subscriber received. Each
 * test writes its fleet files into the folder the child works in before starting it. The expected
 * statuses tell the outcomes apart: 0 for a finished run, 1 for an interrupted one, 2 for a bad
 * file or option and 3 for a broker that cannot be reached.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>

#include "core/payload/payload_document.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_subscriber.h"
#include "support/wait.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

class FleetProgram : public testing::Test {
  protected:
    // The stream is a temporary, so the file is closed and complete when the statement ends,
    // before a child can open it.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_.path() / name) << text;
    }

    TempWorkingDir dir_;
    TestBroker broker_;
};

// Every device publishes its own sequence on its own topic, with its identity as the client id.
TEST_F(FleetProgram, EveryDevicePublishesItsOwnSequenceAndTheSummaryCountsThem) {
    // 20 devices times 5 messages make the 100 awaited below, and 20 messages every 100 ms make
    // the 200 messages/s in the summary.
    write("fleet.yaml", R"(name: warehouse
devices: {count: 20, id: "unit-{n:03}"}
topic: site/{id}/telemetry
payload: {"unit": "{id}", "battery": {{random:0:100}}, "seq": {{seq}}, "date": "{{now}}"}
every: 100ms
count: 5
qos: 1
)");
    // Comes before the program, since a subscription does not bring back ordinary messages
    // published earlier.
    TestSubscriber counter(broker_.port(), "site/#");
    ChildProcess program(PELWORTH_PROGRAM,
                         {"--simulate", "fleet.yaml", "--address", broker_.address()}, dir_.path());
    ASSERT_EQ(program.wait(60000), 0) << program.out() << program.err();
    ASSERT_TRUE(counter.await(100));
    std::map<std::string, std::vector<std::int64_t>> sequences;
    for (const auto& seen : counter.seen()) {
        const Value payload = parse_document(seen.payload);
        const std::string unit = *payload.member("unit")->as<std::string>();
        // Rebuilt from the payload's own unit, so a device that publishes on another's topic fails
        // here.
        EXPECT_EQ(seen.topic, "site/" + unit + "/telemetry");
        const auto battery = *payload.member("battery")->as<std::int64_t>();
        EXPECT_TRUE(battery >= 0 && battery <= 100) << seen.payload;
        sequences[unit].push_back(*payload.member("seq")->as<std::int64_t>());
    }
    ASSERT_EQ(sequences.size(), 20u);
    for (const auto& [unit, seq] : sequences) {
        // Exact equality rules out a gap, a repeat, a swap and a start at 0.
        EXPECT_EQ(seq, (std::vector<std::int64_t>{1, 2, 3, 4, 5})) << unit;
        // The spaces keep the id from matching as part of a longer one.
        EXPECT_NE(broker_.log().find(" as " + unit + " "), std::string::npos) << unit;
    }
    const std::string out = program.out();
    EXPECT_NE(out.find("fleet warehouse: 20 devices on 20 connections, 200 messages/s"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sent 100, acknowledged 100, refused 0, not acknowledged 0 in "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" messages/s of 200.0 ("), std::string::npos) << out;
    EXPECT_NE(out.find("publish to acknowledgement: p50 "), std::string::npos) << out;
}

TEST_F(FleetProgram, AnInterruptEndsTheRunInOrderWithItsSummary) {
    // Ten minutes, so that the interrupt and not the end of the duration stops the run.
    write("fleet.yaml",
          "name: long\ndevices: {count: 5}\ntopic: t/{id}\nevery: 100ms\n"
          "duration: 10min\nqos: 1\n");
    TestSubscriber counter(broker_.port(), "t/#");
    ChildProcess program(
        PELWORTH_PROGRAM,
        {"--simulate", "fleet.yaml", "--connections", "2", "--address", broker_.address()},
        dir_.path());
    ASSERT_TRUE(wait_until([&] { return program.out().find("1 s: ") != std::string::npos; }))
        << program.out() << program.err();
    // Until a handler is in place, SIGINT would kill the process without a summary.
    ASSERT_TRUE(program.await_signal_handling(SIGINT));
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 1);
    const std::string out = program.out();
    EXPECT_NE(out.find("5 devices on 2 connections"), std::string::npos) << out;
    // The match spans the line break, so the summary must follow the interruption notice directly.
    EXPECT_NE(out.find("interrupted\nsent "), std::string::npos) << out;
    EXPECT_NE(out.find(", refused 0, not acknowledged 0 in "), std::string::npos) << out;
}

TEST_F(FleetProgram, BadFilesAndOptionsExitTwoAndAnUnreachableBrokerThree) {
    write("good.yaml", "name: g\ndevices: {count: 2}\ntopic: t/{id}\ncount: 1\n");
    write("bad.yaml", "name: b\ndevices: {count: 2}\ntopic: t/{id}\ncount: 1\nqos: 5\n");
    const std::string closed = "127.0.0.1:" + std::to_string(free_loopback_port());
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {{"--simulate", "bad.yaml", "--address", closed}, 2, "bad.yaml:5:6: qos"},
             {{"--simulate", "good.yaml"}, 2, "needs --address"},
             {{"--simulate", "good.yaml", "--address", closed, "--connections", "0"},
              2,
              "--connections: a whole number above 0"},
             {{"--connections", "2"}, 2, "only with --simulate"},
             {{"--export-locust", "good.yaml"}, 2, "expected 2 arguments"},
             {{"--simulate", "good.yaml", "--address", closed},
              3,
              ": Cannot connect to the broker"},
         }) {
        ChildProcess program(PELWORTH_PROGRAM, c.arguments, dir_.path());
        EXPECT_EQ(program.wait(), c.status) << c.arguments[0] << program.err();
        EXPECT_NE(program.err().find(c.says), std::string::npos) << program.err();
    }
}

}  // namespace
