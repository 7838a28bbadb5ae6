/*
 * Whole scenarios run here against a test broker and a local HTTP server. Published commands reach
 * a subscriber that answers on a state topic, and the client's tap passes what arrives to the
 * message watch on which the expectations depend. The tests then compare the outcome, failure text
 * and near misses of the steps. The last test covers variable filling and redaction on their own,
 * without a network.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "core/client/mqtt_client.h"
#include "core/scenario/scenario_file.h"
#include "core/scenario/scenario_runner.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_subscriber.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

class Quiet : public Console {
  public:
    void write(std::string_view) override {}
};

// The token has a value that is easy to recognise, so a test can tell whether it was replaced in
// the results.
std::optional<std::string> environment(const std::string& name) {
    if (name == "API_TOKEN") return "s3cr3t-token";
    return std::nullopt;
}

// A unit that answers commands at once, as a fast device does, and an API that knows it.
class ScenarioRunner : public testing::Test {
  protected:
    ScenarioRunner() {
        // The request body is placed unquoted under "sent", so it comes back as JSON with its
        // types kept. A condition such as unit.sent.raw == 17 can therefore check what the step
        // really sent.
        server_.Post("/units", [](const httplib::Request& request, httplib::Response& response) {
            response.status = 201;
            response.set_content(R"({"unit": {"id": 7, "sent": )" + request.body +
                                     R"(, "auth": ")" + request.get_header_value("Authorization") +
                                     "\"}}",
                                 "application/json");
        });
        server_.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
            response.status = 503;
            response.set_content("down for maintenance", "text/plain");
        });
        // Binding before the thread starts makes the port known here, ready for base_url. The wait
        // after the thread is started keeps requests and stop() from coming before the server
        // runs.
        port_ = server_.bind_to_any_port("127.0.0.1");
        serving_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        client_.set_no_delay();
        // The tap is added before the client connects, so the watch is offered messages from the
        // first one on.
        client_.tap().add([this](std::string_view topic, std::string_view payload,
                                 Delivery delivery,
                                 const std::optional<MessageProperties>& properties) {
            watch_.offer(topic, payload, delivery.retain, properties);
        });
        client_.connect_to_broker("127.0.0.1", std::to_string(broker_.port()), std::nullopt,
                                  std::nullopt);
        // The services hold plain pointers to members of this fixture, so they are good only as
        // long as the fixture lives.
        services_.publisher = &client_.publisher();
        services_.watch = &watch_;
        services_.base_url = "http://127.0.0.1:" + std::to_string(port_);
        services_.environment = environment;
    }
    // The client is stopped while watch_ still exists: watch_ is declared after client_ and so is
    // destroyed before it, yet the tap's callback uses it. Stopping the server lets
    // listen_after_bind return, without which join would wait forever. The join itself is needed
    // because destroying a joinable thread ends the process.
    ~ScenarioRunner() override {
        client_.stop();
        server_.stop();
        serving_.join();
    }

    // Takes a scenario the full way through the file reader, so a text with a mistake throws here
    // and fails the test before a step runs. The cancel flag stays false throughout.
    ScenarioResult run(const std::string& text) {
        const auto path = folder_ / "s.yaml";
        std::ofstream(path) << text;
        const std::atomic<bool> cancelled{false};
        return run_scenario(read_scenario(path, environment), services_, cancelled);
    }

    // Declared first because the subscribers below and the constructor ask for its port. It is
    // therefore also destroyed last, after those who use it.
    TestBroker broker_;
    // Answers cmd/unit-N with its state at once.
    TestSubscriber unit_{broker_.port(), "cmd/#", false, [this](const TestSubscriber::Seen& m) {
                             // Dropping the four characters of "cmd/" turns cmd/unit-3 into
                             // unit-3, and the answer goes to units/unit-3/state. It repeats the
                             // command's payload, so a test chooses the state it will see by what
                             // it publishes.
                             const std::string unit = m.topic.substr(4);
                             unit_.publish("units/" + unit + "/state", m.payload);
                         }};
    std::unique_ptr<TestSubscriber> responder_ =
        answering_device(broker_.port(), "rpc/#", R"({"battery": 41})");
    Quiet quiet_;
    MqttClient client_{quiet_, {}, MqttVersion::v5};
    MessageWatch watch_;
    httplib::Server server_;
    int port_ = 0;
    std::thread serving_;
    ScenarioServices services_;
    std::filesystem::path folder_ = make_temp_dir("scenario-runner");
};

TEST_F(ScenarioRunner, EveryStepKindPassesAndCapturesFlowIntoLaterSteps) {
    // One value runs through the steps: battery 17 is captured as level, then sent both as the
    // text "17" and as the number 17, and the server's echo lets where check the two types. The
    // response's id 7 is captured next, so the request goes to rpc/7 and expects its reply on
    // rpc/7/reply.
    const ScenarioResult result = run(R"(name: Docking
vars: {unit: unit-3}
secrets: [API_TOKEN]
steps:
  - publish:
      topic: cmd/${unit}
      payload: {mode: dock, battery: 17}
  - expect:
      topic: units/+/state
      where: mode == "dock" and battery < 20
      within: 2s
      capture: {level: battery}
  - expect_none: {topic: alarms/#, within: 100ms}
  - http:
      method: POST
      url: /units
      headers: {Authorization: "Bearer ${env:API_TOKEN}"}
      body:
        level: "${level}"
        raw: ${level}
      status: 201
      where: unit.sent.raw == ${level} and unit.sent.level == "17"
      capture: {id: unit.id}
  - request:
      topic: rpc/${id}
      payload: {get: battery}
      reply_topic: rpc/${id}/reply
      where: battery == 41
  - wait: 10ms
)");
    ASSERT_EQ(result.steps.size(), 6u);
    for (const StepResult& step : result.steps)
        EXPECT_EQ(step.outcome, StepResult::Outcome::passed) << step.number << ". " << step.failure;
    EXPECT_TRUE(result.passed());
}

TEST_F(ScenarioRunner, EachStepKindFailsSayingWhatWasExpectedAndWhatCame) {
    struct Case {
        const char* steps;
        std::size_t failing;  // from 1
        const char* says;
        const char* near_miss;  // a payload among the near misses, or empty
    };
    // The first case gets an answer on the right topic with the wrong mode, so it times out and
    // lists that message as a near miss. For expect_none the near miss is the very message that
    // should not have come. The server gives id 7, so unit.id == 8 cannot hold.
    for (const Case& c : std::vector<Case>{
             {"  - publish: {topic: cmd/unit-4, payload: {mode: patrol, battery: 80}}\n"
              "  - expect: {topic: units/unit-4/state, where: mode == \"dock\", within: 300ms}\n",
              2,
              "expected a message on units/unit-4/state where mode == \"dock\" within 300ms; none "
              "came (1 other message",
              R"({"mode":"patrol","battery":80})"},
             {"  - publish: {topic: cmd/unit-5, payload: {n: 1}}\n"
              "  - expect: {topic: units/unit-5/state, count: 2, within: 200ms}\n",
              2, "expected 2 messages on units/unit-5/state within 200ms; 1 came", ""},
             {"  - publish: {topic: alarms/unit-6, payload: 'fire \"<&>\"'}\n"
              "  - expect_none: {topic: 'alarms/#', within: 1s}\n",
              2, "expected no message on alarms/# within 1s; one came after", "fire \"<&>\""},
             {"  - http: {url: /broken}\n", 1, "expected status 2xx, got 503", ""},
             {"  - http: {method: POST, url: /units, body: {a: 1}, where: unit.id == 8}\n", 1,
              "the response does not meet unit.id == 8", ""},
             {"  - http: {method: POST, url: /units, body: {}, capture: {x: unit.nothing}}\n", 1,
              "the response has no member unit.nothing to capture into x", ""},
             {"  - request: {topic: nobody/listens, reply_topic: nobody/reply, within: 200ms}\n", 1,
              "expected a reply on nobody/reply within 200ms; none came", ""},
             {"  - http: {url: 'http://127.0.0.1:1/closed'}\n", 1, "the request failed", ""},
         }) {
        SCOPED_TRACE(c.steps);
        // The added wait gives each case a step after the failing one, which is needed to see that
        // the rest is skipped.
        const ScenarioResult result =
            run(std::string("name: fails\nsteps:\n") + c.steps + "  - wait: 1ms\n");
        // Stops the test before the index below could run past the end. The index is one less than
        // failing, since failing counts from 1.
        ASSERT_GE(result.steps.size(), c.failing);
        const StepResult& failed = result.steps[c.failing - 1];
        EXPECT_EQ(failed.outcome, StepResult::Outcome::failed);
        EXPECT_NE(failed.failure.find(c.says), std::string::npos) << failed.failure;
        if (*c.near_miss != '\0') {
            ASSERT_FALSE(failed.near_misses.empty());
            EXPECT_EQ(failed.near_misses[0].payload, c.near_miss);
        }
        EXPECT_EQ(result.steps.back().outcome, StepResult::Outcome::skipped);
        EXPECT_FALSE(result.passed());
    }
}

// The unit answers within a millisecond, often before the publish's own acknowledgement: the
// expectation listens before its trigger is sent, so the answer is never missed.
TEST_F(ScenarioRunner, AnAnswerThatComesAtOnceIsNeverMissed) {
    // The hundred rounds share one topic, so each condition asks for its own n; a late answer from
    // round 4 cannot satisfy round 5. An answer that was missed would show as a failed step after
    // 5 s.
    std::string steps;
    for (int i = 0; i < 100; ++i)
        steps +=
            "  - publish: {topic: cmd/fast, payload: {n: " + std::to_string(i) +
            "}, qos: 0}\n  - expect: {topic: units/fast/state, where: n == " + std::to_string(i) +
            ", within: 5s}\n";
    const ScenarioResult result = run("name: fast\nsteps:\n" + steps);
    EXPECT_TRUE(result.passed());
    for (const StepResult& step : result.steps)
        EXPECT_EQ(step.outcome, StepResult::Outcome::passed) << step.number << ". " << step.failure;
}

TEST_F(ScenarioRunner, SecretsAreWrittenAsTheirReferences) {
    // The token enters once typed out in the topic and once through its reference in the payload,
    // and both must be hidden. The condition is meant to fail, because near misses are where the
    // received topic and payload are written out.
    const ScenarioResult result = run(R"(name: leaks
secrets: [API_TOKEN]
steps:
  - publish: {topic: 'cmd/s3cr3t-token', payload: {token: "${env:API_TOKEN}"}}
  - expect: {topic: 'units/#', where: token == "nothing", within: 300ms}
)");
    ASSERT_EQ(result.steps[1].outcome, StepResult::Outcome::failed);
    ASSERT_FALSE(result.steps[1].near_misses.empty());
    EXPECT_EQ(result.steps[0].name, "publish cmd/${env:API_TOKEN}");
    EXPECT_EQ(result.steps[1].near_misses[0].topic, "units/${env:API_TOKEN}/state");
    EXPECT_EQ(result.steps[1].near_misses[0].payload, R"({"token":"${env:API_TOKEN}"})");
}

TEST(ScenarioVariables, ConditionsTakeValuesAsLiteralsOrAsText) {
    Variables vars([](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME_SITE") return "north";
        return std::nullopt;
    });
    vars.set("level", "17");
    vars.set("mode", "dock \"x\"");
    vars.set("on", "true");
    struct Case {
        const char* text;
        const char* filled;
    };
    // Outside quotes, a number or true goes in as a literal, while other text is quoted and its
    // own quotes are escaped. Inside quotes the value goes in as text. In the last case the
    // escaped quote does not close the string, so ${level} still counts as inside it.
    for (const Case& c : std::vector<Case>{
             {"battery == ${level}", "battery == 17"},
             {"mode == ${mode}", R"(mode == "dock \"x\"")"},
             {"mode == \"${mode}!\"", R"(mode == "dock \"x\"!")"},
             {"site == ${env:HOME_SITE} and on == ${on}", R"(site == "north" and on == true)"},
             {"note == \"a \\\" ${level}\"", "note == \"a \\\" 17\""},
         })
        EXPECT_EQ(vars.fill_condition(c.text), c.filled) << c.text;
    // Plain filling adds no quotes, and a dollar sign that does not start a ${...} reference stays
    // as it is.
    EXPECT_EQ(vars.fill("units/${level}/${env:HOME_SITE}/$x{"), "units/17/north/$x{");
    EXPECT_THROW(vars.fill("${missing}"), VariableError);
    EXPECT_THROW(vars.fill("${env:MISSING}"), VariableError);

    Redactor redact;
    // The shorter secret is the start of the longer one and is added first. Replacing in that
    // order would turn abcdef into ${env:A}def and show the end of the second secret, so the
    // longer match has to win.
    redact.add("abc", "${env:A}");
    redact.add("abcdef", "${env:B}");
    EXPECT_EQ(redact("abcdef abc abcabc"), "${env:B} ${env:A} ${env:A}${env:A}");
}

}  // namespace
