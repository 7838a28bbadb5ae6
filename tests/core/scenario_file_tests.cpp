/*
 * Each scenario test writes YAML text to a file in a temporary folder, has read_scenario parse it
 * with a fixed environment lookup, and then checks either the parsed steps and defaults or the
 * place and wording of the error. Folder listing is tested on real files in the same way. The
 * duration test needs no files: it parses short texts and sends the accepted values through
 * duration_text and back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/common/duration.h"
#include "core/scenario/scenario_file.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace std::chrono_literals;

namespace {

// A fixed lookup keeps the results independent of the variables set on the machine. Names other
// than these two come back as nullopt, which the case with NOPE relies on to get its "not set"
// error.
std::optional<std::string> environment(const std::string& name) {
    if (name == "API_TOKEN") return "t0ken";
    if (name == "SITE") return "north";
    return std::nullopt;
}

class ScenarioFile : public testing::Test {
  protected:
    // The default name means that each call replaces the text of the one before, so a path from an
    // earlier call then leads to the new text. The unnamed stream is destroyed at the end of its
    // statement, which flushes and closes the file before a caller reads it.
    std::filesystem::path write(const std::string& text, const std::string& name = "s.yaml") {
        const auto path = folder_ / name;
        std::ofstream(path) << text;
        return path;
    }
    Scenario read(const std::string& text) { return read_scenario(write(text), environment); }

    std::filesystem::path folder_ = test_support::make_temp_dir("scenario-file");
};

TEST_F(ScenarioFile, EveryKeyIsReadWithItsDefaults) {
    const Scenario s = read(R"(name: Docking a unit
vars:
  unit: unit-3
  site: ${env:SITE}/${unit}
secrets: [API_TOKEN]
timeout: 30s
steps:
  - name: send the dock command
    publish:
      topic: cmd/${unit}
      payload: {mode: dock, level: 3, note: "3", list: [1, x, null]}
      qos: 2
      retain: true
  - expect:
      topic: units/${unit}/state
      where: mode == "dock" and battery < 20
      within: 2s
      count: 3
      capture: {level: battery}
  - expect_none: {topic: "alarms/#", within: 1.5s}
  - http:
      method: PUT
      url: /units/${unit}
      headers: {Authorization: "Bearer ${env:API_TOKEN}"}
      body: {}
      status: [200, 4xx]
      where: mode == "docked" and level == ${level}
      within: 1s
      capture: {id: unit.id}
  - request:
      topic: rpc/${id}
      payload: '{"get": "battery"}'
      reply_topic: rpc/${unit}/reply
      where: battery >= 0
  - wait: 500ms
  - {http: {url: "http://127.0.0.1:1/x"}}
)");
    EXPECT_EQ(s.name, "Docking a unit");
    ASSERT_EQ(s.vars.size(), 2u);
    // Variables are filled while the file is read and may use those above them: ${env:SITE} gives
    // north and ${unit} gives unit-3, hence north/unit-3.
    EXPECT_EQ(s.vars[1].second, "north/unit-3");
    EXPECT_EQ(s.secrets, std::vector<std::string>{"API_TOKEN"});
    EXPECT_EQ(s.timeout, 30s);
    ASSERT_EQ(s.steps.size(), 7u);
    const ScenarioStep& publish = s.steps[0];
    EXPECT_EQ(publish.name, "send the dock command");
    // Unlike the values under vars, a step's topic keeps its reference after reading. Captures get
    // their values only while the scenario runs, so the steps have to be filled then.
    EXPECT_EQ(publish.topic, "cmd/${unit}");
    EXPECT_EQ(publish.payload.kind, PayloadShape::Kind::mapping);
    // Quoting decides the kind: level: 3 is a plain scalar, while note: "3" is text although both
    // show the same digit. Losing the difference would change the type of the value that is
    // published.
    EXPECT_EQ(publish.payload.members[1].value.kind, PayloadShape::Kind::plain_scalar);
    EXPECT_EQ(publish.payload.members[2].value.kind, PayloadShape::Kind::text);
    EXPECT_EQ(publish.qos, 2);
    EXPECT_TRUE(publish.retain);
    const ScenarioStep& expect = s.steps[1];
    // A step without a name is called after its kind and topic, here with ${unit} already filled
    // in.
    EXPECT_EQ(expect.name, "expect units/unit-3/state");
    EXPECT_EQ(expect.within, 2s);
    EXPECT_EQ(expect.count, 3);
    ASSERT_EQ(expect.captures.size(), 1u);
    EXPECT_EQ(expect.captures[0].member, "battery");
    EXPECT_EQ(s.steps[2].kind, StepKind::expect_none);
    EXPECT_EQ(s.steps[2].within, 1500ms);
    const ScenarioStep& http = s.steps[3];
    EXPECT_EQ(http.method, "PUT");
    // An empty mapping still counts as a body, so has_body tells body: {} apart from a step that
    // gives no body.
    EXPECT_TRUE(http.has_body);
    // The list [200, 4xx] mixes an exact code with a class: 404 is accepted through 4xx, but 201
    // is refused because 200 stands for itself alone.
    EXPECT_TRUE(http.status.accepts(200));
    EXPECT_TRUE(http.status.accepts(404));
    EXPECT_FALSE(http.status.accepts(201));
    EXPECT_EQ(s.steps[4].payload.text, R"({"get": "battery"})");
    // This request step gives neither qos nor within, so 1 and 5 s are the defaults.
    EXPECT_EQ(s.steps[4].qos, 1);
    EXPECT_EQ(s.steps[4].within, 5s);
    EXPECT_EQ(s.steps[5].wait, 500ms);
    EXPECT_EQ(s.steps[5].name, "wait 500ms");
    EXPECT_EQ(s.steps[6].method, "GET");
    // With no status given, a code from the 2xx class such as 204 will do, while a redirect such
    // as 302 will not.
    EXPECT_TRUE(s.steps[6].status.accepts(204));
    EXPECT_FALSE(s.steps[6].status.accepts(302));
    // JSON is YAML too.
    EXPECT_EQ(read(R"({"name": "j", "steps": [{"wait": "1min"}]})").steps[0].wait, 1min);
}

TEST_F(ScenarioFile, EveryMistakeIsRefusedWithItsLineAndColumn) {
    // The place is what must follow the file's path at the start of the message, as line and
    // column counted from 1. It is compared as a prefix, so ":2:" leaves the column open, and an
    // empty says matches whatever the message is.
    struct Case {
        const char* text;
        const char* place;
        const char* says;
    };
    // The place shows which part is blamed. An unknown key is marked at the key, a bad value at
    // the value, and a missing key at the mapping that lacks it. In "steps: []" the value follows
    // seven characters, hence column 8. The case with later shows that a capture is not yet set
    // for the where of its own step.
    for (
        const Case& c : std::vector<Case>{
            {"", ":1:1:", "a scenario is a mapping"},
            {"name: x\nsteps: [", ":2:", ""},
            {"steps: [{wait: 1s}]", ":1:1:", "a scenario needs name"},
            {"name: x", ":1:1:", "needs steps"},
            {"name: x\nsteps: []", ":2:8:", "at least one step"},
            {"name: x\nstep: []", ":2:1:", "unknown key \"step\" in a scenario"},
            {"name: x\nname: y\nsteps: [{wait: 1s}]", ":2:1:", "given twice"},
            {"name: [x]\nsteps: [{wait: 1s}]", ":1:7:", "name is a text"},
            {"name: x\ntimeout: 5\nsteps: [{wait: 1s}]", ":2:10:", "duration"},
            {"name: x\nsteps:\n  - wait: -1s", ":3:11:", "duration"},
            {"name: x\nsteps:\n  - wait: 2 s", ":3:11:", "duration"},
            {"name: x\nsteps:\n  - waitt: 1s", ":3:5:", "unknown key \"waitt\" in a step"},
            {"name: x\nsteps:\n  - name: n", ":3:5:", "a step needs one of"},
            {"name: x\nsteps:\n  - {wait: 1s, publish: {topic: a}}", ":3:16:", "does one thing"},
            {"name: x\nsteps:\n  - publish: {topc: a}",
             ":3:15:", "unknown key \"topc\" in publish"},
            {"name: x\nsteps:\n  - publish: {payload: a}", ":3:14:", "publish needs topic"},
            {"name: x\nsteps:\n  - publish: {topic: a/#}", ":3:22:", "wildcard"},
            {"name: x\nsteps:\n  - publish: {topic: a, qos: 3}", ":3:30:", "qos is a whole number"},
            {"name: x\nsteps:\n  - publish: {topic: a, retain: yes}", ":3:33:", "true or false"},
            {"name: x\nsteps:\n  - publish: {topic: 'cmd/${unit}'}",
             ":3:22:", "the variable unit is used before it is set"},
            {"name: x\nsteps:\n  - publish: {topic: a, payload: {k: '${env:NOPE}'}}",
             ":3:38:", "the environment variable NOPE is not set"},
            {"name: x\nsteps:\n  - expect: {topic: a/#/b}", ":3:21:", "topic filter"},
            {"name: x\nsteps:\n  - expect: {topic: a, where: battery <}",
             ":3:31:", "where cannot be read"},
            {"name: x\nsteps:\n  - expect: {topic: a, count: 0}",
             ":3:31:", "count is a whole number"},
            {"name: x\nsteps:\n  - expect_none: {topic: a, count: 2}",
             ":3:29:", "unknown key \"count\" in expect_none"},
            {"name: x\nsteps:\n  - expect: {topic: a, capture: [x]}",
             ":3:33:", "capture is a mapping"},
            {"name: x\nsteps:\n  - expect: {topic: a, where: 'b == ${later}', capture: {later: b}}",
             ":3:31:", "the variable later is used before it is set"},
            {"name: x\nsteps:\n  - http: {url: /a, method: PATCH}", ":3:29:", "method is GET"},
            {"name: x\nsteps:\n  - http: {url: /a, status: 2xy}", ":3:29:", "status is a code"},
            {"name: x\nsteps:\n  - http: {url: /a, status: [200, 600]}",
             ":3:35:", "status is a code"},
            {"name: x\nsteps:\n  - http: {method: GET}", ":3:11:", "http needs url"},
            {"name: x\nsteps:\n  - http: {url: /a, headers: [a]}",
             ":3:30:", "headers is a mapping"},
            {"name: x\nsteps:\n  - request: {topic: a}", ":3:14:", "request needs reply_topic"},
            {"name: x\nvars: [a]\nsteps: [{wait: 1s}]", ":2:7:", "vars is a mapping"},
            {"name: x\nsecrets: A\nsteps: [{wait: 1s}]", ":2:10:", "secrets is a list"},
        }) {
        SCOPED_TRACE(c.text);
        const auto path = write(c.text);
        try {
            read_scenario(path, environment);
            // Reached only if nothing was thrown. ADD_FAILURE does not end the test, so the
            // remaining cases still run.
            ADD_FAILURE() << "read";
        } catch (const ScenarioFileError& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with(path.string() + c.place)) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
}

TEST_F(ScenarioFile, FoldersRunTheirScenariosInNameOrderAndOtherFilesAreRefused) {
    // The later name is written first, so the expected order has to come from the names and not
    // from the order of creation. The text file is there to be left out of the listing.
    write("name: b\nsteps: [{wait: 1s}]", "b.yml");
    write("name: a\nsteps: [{wait: 1s}]", "a.yaml");
    write("not a scenario", "notes.txt");
    EXPECT_EQ(scenario_files({folder_.string()}),
              (std::vector<std::filesystem::path>{folder_ / "a.yaml", folder_ / "b.yml"}));
    // A folder without scenarios is an error rather than an empty list, so a run over it cannot
    // pass by doing nothing.
    const auto empty = test_support::make_temp_dir("scenario-empty");
    EXPECT_THROW(scenario_files({empty.string()}), ScenarioFileError);
    // A folder, a device and a missing file must each end in the same exception type, so a caller
    // needs one handler for them.
    for (const auto& not_a_file :
         {folder_, std::filesystem::path("/dev/null"), folder_ / "none.yaml"})
        EXPECT_THROW(read_scenario(not_a_file, environment), ScenarioFileError) << not_a_file;
}

TEST(ScenarioDuration, DurationsReadAndWriteBack) {
    struct Case {
        const char* text;
        std::optional<std::chrono::milliseconds> value;
    };
    // The refused texts cover a missing unit, a missing number, a negative value, a unit that is
    // not known, an amount that is too large and a number beyond the range of a double.
    for (const Case& c : std::vector<Case>{{"500ms", 500ms},
                                           {"2s", 2s},
                                           {"1.5s", 1500ms},
                                           {"2min", 2min},
                                           {"0ms", 0ms},
                                           {"2", std::nullopt},
                                           {"s", std::nullopt},
                                           {"-1s", std::nullopt},
                                           {"1h", std::nullopt},
                                           {"25000min", std::nullopt},
                                           {"1e400s", std::nullopt}}) {
        EXPECT_EQ(duration_named(c.text), c.value) << c.text;
        // The round trip compares values and not texts, so duration_text is free to choose another
        // spelling as long as it reads back as the same number of milliseconds.
        if (c.value) {
            EXPECT_EQ(duration_named(duration_text(*c.value)), c.value) << c.text;
        }
    }
}

}  // namespace
