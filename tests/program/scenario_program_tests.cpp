/*
 * Runs the program on YAML scenario files and checks its exit status, console output, reports and
 * recording. In the fixture, a test writes its files into a temporary folder and run() starts the
 * child there, with with_services() adding the addresses of the local broker and HTTP server. A
 * command that a scenario publishes is answered over MQTT with battery 17, and the HTTP server
 * reports level 17, so a value captured from one can be checked against the other. The tests
 * expect status 0 when all steps pass, 1 when a step fails, 2 for unusable files or arguments and
 * 3 for an unreachable service.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_subscriber.h"
#include "support/wait.h"

using namespace pelworth::test_support;

namespace {

// The program run on scenario files beside a real broker, a unit that answers its commands and a
// small API.
class ScenarioProgram : public testing::Test {
  protected:
    ScenarioProgram() {
        server_.Get(
            "/units/unit-3", [](const httplib::Request& request, httplib::Response& response) {
                // Matches the default token of run(); a test that passes another token gets the
                // 401 and so a failing HTTP step.
                if (request.get_header_value("Authorization") != "Bearer tok-9f3a") {
                    response.status = 401;
                    response.set_content(R"({"error": "who are you"})", "application/json");
                    return;
                }
                response.set_content(R"({"mode": "docked", "level": 17, "unit": {"id": "u3"}})",
                                     "application/json");
            });
        // Binding comes before the thread starts, so port_ is known when the constructor returns
        // and with_services() can use it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        serving_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScenarioProgram() override {
        // Stopping makes listen_after_bind() return; without it the join would wait forever. The
        // join is needed because destroying a joinable std::thread ends the process.
        server_.stop();
        serving_.join();
    }

    // Files land in the child's working folder, so tests can name them without a path.
    std::filesystem::path write(const std::string& name, const std::string& text) {
        std::ofstream(dir_.path() / name) << text;
        return dir_.path() / name;
    }

    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    Run run(std::vector<std::string> arguments, const std::string& token = "tok-9f3a",
            const std::string& program = PELWORTH_PROGRAM) {
        ChildProcess::Setup setup;
        setup.before_start = [token] {
            ::setenv("API_TOKEN", token.c_str(), 1);
            ::setenv("PELWORTH_PASSWORD", "pw-77aa", 1);
        };
        ChildProcess child(program, arguments, dir_.path(), setup);
        const auto status = child.wait(60000);
        // A child without an exit status is reported as -1, which matches none of the statuses the
        // tests expect.
        return {status.value_or(-1), child.out(), child.err()};
    }
    std::vector<std::string> with_services(std::vector<std::string> arguments) const {
        // Because of --base-url, a scenario can give just a path such as /units/unit-3.
        arguments.insert(arguments.end(), {"--address", broker_.address(), "--base-url",
                                           "http://127.0.0.1:" + std::to_string(port_)});
        return arguments;
    }

    TempWorkingDir dir_;
    // Declared before unit_, whose initializer asks it for its port; members are initialized in
    // the order of declaration.
    TestBroker broker_;
    // Dropping the four characters of "cmd/" turns cmd/unit-3 into units/unit-3/state. The
    // callback uses unit_ itself, which works because commands arrive only once the fixture is
    // built.
    TestSubscriber unit_{broker_.port(), "cmd/#", false, [this](const TestSubscriber::Seen& m) {
                             unit_.publish("units/" + m.topic.substr(4) + "/state",
                                           R"({"mode": "dock", "battery": 17})");
                         }};
    httplib::Server server_;
    int port_ = 0;
    std::thread serving_;
};

// Battery 17 passes the check for less than 20 and is captured as level. The last step then
// compares the level field of the HTTP response, also 17, with that captured value.
constexpr const char* DOCKING = R"(name: Docking a unit
vars: {unit: unit-3}
secrets: [API_TOKEN]
steps:
  - name: send the dock command
    publish:
      topic: cmd/${unit}
      payload: {mode: dock}
  - expect:
      topic: units/${unit}/state
      where: mode == "dock" and battery < 20
      within: 2s
      capture: {level: battery}
  - expect_none: {topic: "alarms/#", within: 200ms}
  - http:
      url: /units/${unit}
      headers: {Authorization: "Bearer ${env:API_TOKEN}"}
      where: mode == "docked" and level == ${level}
      capture: {id: unit.id}
)";

TEST_F(ScenarioProgram, APassingRunPrintsAStepALineAndExitsZero) {
    write("docking.yaml", DOCKING);
    const Run r = run(with_services({"--run", "docking.yaml", "--junit", "junit.xml"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto lines = split_lines(r.out);
    // The title, one line for each of the four steps, and the totals.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], "Docking a unit (docking.yaml)");
    EXPECT_NE(lines[1].find("✓"), std::string::npos);
    EXPECT_NE(lines[1].find(" ms  1. send the dock command"), std::string::npos) << lines[1];
    EXPECT_NE(lines[4].find("4. GET /units/unit-3"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5], "4 passed, 0 failed");
    // Colour only on a terminal.
    EXPECT_EQ(r.out.find('\033'), std::string::npos);
}

// Each failing kind, its near misses in the JUnit file, and no secret in any output.
TEST_F(ScenarioProgram, AFailedRunExitsOneAndItsReportsNameWhatCameAndNoSecret) {
    // The prefixes a-, b- and c- give the files a clear order, which the check of the suites below
    // relies on.
    write("a-docking.yaml", DOCKING);
    // The payload collects what is hard to put into XML: quotes, markup, the end mark of a CDATA
    // section, and a NUL, which XML 1.0 cannot hold even escaped.
    write("b-near-misses.yaml", R"(name: Near misses
steps:
  - publish:
      topic: units/unit-4/state
      payload: "quote \" tab \t cr \r nul \0 <&> ]]>"
  - expect: {topic: units/unit-4/state, where: mode == "charge", within: 300ms}
  - wait: 1ms
)");
    // The payload carries the password that run() sets. This file lists no secrets, yet the value
    // must be masked in all output.
    write("c-alarm.yaml", R"(name: An alarm
steps:
  - publish: {topic: alarms/unit-5, payload: "smoke \u0001 pw-77aa"}
  - expect_none: {topic: "alarms/#", within: 1s}
)");
    const Run r = run(with_services({"--run", ".", "--junit", "junit.xml", "--report",
                                     "report.json", "--username", "tester"}),
                      "tok-wrong-token");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("expected status 2xx, got 401"), std::string::npos) << r.out;
    // Docking passes three steps and fails the HTTP one; the near miss passes one, fails one and
    // skips the wait after it; the alarm passes one and fails one. That makes 5, 3 and 1.
    EXPECT_EQ(split_lines(r.out).back(), "5 passed, 3 failed, 1 skipped") << r.out;
    const std::string junit = read_file(dir_.path() / "junit.xml");
    const std::string report = read_file(dir_.path() / "report.json");
    for (const std::string& text : {r.out, r.err, junit, report}) {
        EXPECT_EQ(text.find("tok-wrong-token"), std::string::npos) << text;
        EXPECT_EQ(text.find("pw-77aa"), std::string::npos) << text;
    }
    EXPECT_NE(junit.find("${env:PELWORTH_PASSWORD}"), std::string::npos);
    // As CI readers take it: parsed, counted, and the near miss's payload readable.
    const Run check = run({"-c", R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse("junit.xml").getroot()
assert root.tag == "testsuites", root.tag
suites = root.findall("testsuite")
assert [s.get("name") for s in suites] == ["Docking a unit", "Near misses", "An alarm"]
for s in suites:
    cases = s.findall("testcase")
    assert int(s.get("tests")) == len(cases)
    assert int(s.get("failures")) == len([c for c in cases if c.find("failure") is not None])
    assert int(s.get("skipped")) == len([c for c in cases if c.find("skipped") is not None])
    assert int(s.get("errors")) == 0 and float(s.get("time")) >= 0 and s.get("timestamp")
    for c in cases:
        assert c.get("classname") == s.get("name") and float(c.get("time")) >= 0
near = suites[1].findall("testcase")[1]
assert near.get("name") == "2. expect units/unit-4/state", near.get("name")
text = near.find("failure").text
assert "within 300ms" in near.find("failure").get("message")
assert "units/unit-4/state after" in text and 'quote \" tab \t cr' in text and "<&> ]]>" in text, text
alarm = suites[2].findall("testcase")[1].find("failure").text
assert "alarms/unit-5 after" in alarm and "smoke" in alarm, alarm
)"},
                          "", "/usr/bin/python3");
    EXPECT_EQ(check.status, 0) << check.err << junit;
}

// The device first answers with another request's correlation data: taken for the reply, that
// answer ("stray") would fail the capture.
TEST_F(ScenarioProgram, RequestsMatchTheirReplyByCorrelationWithMqtt5) {
    // Held in a variable so that the device stays there to answer until the run is over.
    const auto device = answering_device(broker_.port(), "rpc/#", R"({"battery": 41})");
    write("rpc.yaml", R"(name: Asks the unit
steps:
  - request:
      topic: rpc/unit-3
      payload: {get: battery}
      reply_topic: rpc/unit-3/reply
      within: 2s
      capture: {level: battery}
)");
    // Correlation data is a property of MQTT 5 messages and does not exist in 3.1.1.
    const Run r = run(with_services({"--run", "rpc.yaml", "--mqtt-version", "5"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(ScenarioProgram, FilesThatCannotBeReadExitTwoAndUnreachableServicesExitThree) {
    // The quoted topic starts at column 22 of the third line, the position the error must name.
    write("bad.yaml", "name: bad\nsteps:\n  - publish: {topic: 'a/#'}\n");
    write("good.yaml", "name: good\nsteps:\n  - wait: 1ms\n");
    write("mqtt.yaml", "name: mqtt\nsteps:\n  - publish: {topic: a}\n");
    write("http.yaml", "name: http\nsteps:\n  - http: {url: 'http://127.0.0.1:1/'}\n");
    const int closed = free_loopback_port();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    // One bad file refuses the whole run, even beside a good one. The same mqtt.yaml gives 2
    // without an address, a usage error, but 3 with an address where nothing listens.
    for (const Case& c : std::vector<Case>{
             {{"--run", "bad.yaml", "good.yaml"}, 2, "bad.yaml:3:22: the topic holds a wildcard"},
             {{"--run", "missing.yaml"}, 2, "missing.yaml"},
             {{"--run", "mqtt.yaml"}, 2, "needs --address"},
             {{"--junit", "j.xml"}, 2, "--junit: only with --run"},
             {{"--run", "good.yaml", "--replay", "x.db"}, 2, "not allowed with argument"},
             {{"--run", "mqtt.yaml", "--address", "127.0.0.1:" + std::to_string(closed)},
              3,
              "cannot connect"},
             {{"--run", "http.yaml"}, 3, "the request failed"},
             {{"--run", "good.yaml", "--junit", "/proc/nowhere/j.xml"}, 2, "cannot be written"},
         }) {
        // Run without with_services(), so that a case has just the addresses it names.
        const Run r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments[1] << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
}

TEST_F(ScenarioProgram, ARecordingKeepsEveryMessageOfTheRun) {
    write("docking.yaml", DOCKING);
    const Run r = run(with_services({"--run", "docking.yaml", "--record", "run.db"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Ordered by rowid, the command must be followed directly by the unit's answer, so both the
    // program's own messages and those it receives are recorded.
    const Run count =
        run({"run.db", "SELECT topic FROM messages ORDER BY rowid"}, "", "/usr/bin/sqlite3");
    EXPECT_NE(count.out.find("cmd/unit-3\nunits/unit-3/state"), std::string::npos)
        << count.out << count.err;
}

// The examples in the documentation run against the demo's simulator and sample API.
TEST(ScenarioExamples, RunAgainstTheDemo) {
    TempWorkingDir dir;
    TestBroker broker;
    const int api_port = free_loopback_port();
    ChildProcess api(SAMPLE_API, {"--port", std::to_string(api_port)}, dir.path());
    ChildProcess sim(TRELLUM_SIM, {"--address", broker.address(), "--rate", "20"}, dir.path());
    ASSERT_TRUE(wait_until([&] { return port_accepts(api_port); }));
    // Given a folder, --run takes the scenarios in it, so the status covers all of them together.
    ChildProcess program(
        PELWORTH_PROGRAM,
        {"--run", PELWORTH_SOURCE_DIR "/docs/examples/scenarios", "--address", broker.address(),
         "--base-url", "http://127.0.0.1:" + std::to_string(api_port)},
        dir.path());
    EXPECT_EQ(program.wait(60000), 0) << program.out() << program.err();
}

}  // namespace
