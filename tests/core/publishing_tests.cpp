/*
 * Runs the real client against a broker started for the test on the local machine, with separate
 * subscribers to see what arrives. A test connects, publishes, then polls with wait_until or await
 * before it looks at results, because deliveries and acknowledgements come in their own time. What
 * callbacks collect is guarded by a mutex so that it can be polled meanwhile. Set-up order
 * matters: subscribers, handlers and expected replies are in place before the publish they are to
 * observe.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "core/client/mqtt_client.h"
#include "core/common/error.h"
#include "support/test_broker.h"
#include "support/test_subscriber.h"
#include "support/wait.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// Echoes go nowhere: these tests look at what travels, not at what is printed.
class Quiet : public Console {
  public:
    void write(std::string_view) override {}
};

// A client of the program's own kind, and what its handlers received.
class Publishing : public ::testing::Test {
  protected:
    // Waits until the client reports the connection, so a test can publish right after this.
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper,
    // not the test that called it.
    void connect(MqttClient& client, const TestBroker& broker) {
        client.connect_to_broker("127.0.0.1", std::to_string(broker.port()), std::nullopt,
                                 std::nullopt);
        ASSERT_TRUE(wait_until([&] { return client.connected(); }));
    }
    // The handler writes into the fixture, which outlives a client declared inside a test body.
    // Call it before connecting so that no early message is missed.
    void keep_messages(MqttClient& client) {
        client.add_handler([this](const MqttMessage& message) {
            std::lock_guard lock(mutex);
            handled.push_back(message);
        });
    }
    // Gives a copy of the earliest message on exactly this topic, or nothing if none has come yet.
    // A copy stays valid after the lock is released, when a new arrival may move the vector's
    // elements.
    std::optional<MqttMessage> handled_on(const std::string& topic) {
        std::lock_guard lock(mutex);
        for (const MqttMessage& message : handled)
            if (message.topic == topic) return message;
        return std::nullopt;
    }

    TestBroker broker;
    Quiet out;
    std::mutex mutex;
    std::vector<MqttMessage> handled;
};

// Counts acknowledgements, with the reason codes they carried.
struct Acknowledgements {
    // Each call makes a new callback, but all of them write to this one object, so it must outlive
    // the publications it was handed to.
    Publisher::Left told() {
        return [this](int reason) {
            std::lock_guard lock(mutex);
            reasons.push_back(reason);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return reasons.size();
    }
    std::mutex mutex;
    std::vector<int> reasons;
};

TEST_F(Publishing, SendsTheBytesAsGivenWithTheirQosAndRetainAndHearsTheAcknowledgements) {
    MqttClient client(out);
    connect(client, broker);
    // Subscribes before anything is sent. A later start would miss the messages that are not
    // retained and get sent/2 flagged as retained, against the checks below.
    TestSubscriber watcher(broker.port(), "sent/#");
    Acknowledgements acknowledged;
    // The payloads are broken JSON, raw bytes with a zero and a line end, valid JSON and nothing
    // at all, so any parsing, trimming or cutting on the way would show.
    const std::vector<Publication> sent = {
        {.topic = "sent/0", .payload = "not json {", .delivery = {0, false}},
        {.topic = "sent/1", .payload = std::string("\x00\xff\r\n", 4), .delivery = {1, false}},
        {.topic = "sent/2", .payload = R"({"mode": "dock"})", .delivery = {2, true}},
        {.topic = "sent/empty", .payload = "", .delivery = {1, false}},
    };
    for (const Publication& message : sent)
        client.publisher().publish(message, acknowledged.told());
    ASSERT_TRUE(watcher.await(sent.size()));
    // Each has left: the QoS 0 one once written, the others once acknowledged.
    ASSERT_TRUE(wait_until([&] { return acknowledged.count() == 4; }));
    // Messages of different QoS may overtake one another.
    std::vector<TestSubscriber::Seen> seen = watcher.seen();
    // Sorting by topic restores the order of the sent list, since digits come before letters:
    // sent/0, sent/1, sent/2, sent/empty. New topics have to keep to that order, as the loop
    // compares by index.
    std::sort(seen.begin(), seen.end(),
              [](const auto& a, const auto& b) { return a.topic < b.topic; });
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(seen[i].topic, sent[i].topic);
        EXPECT_EQ(seen[i].payload, sent[i].payload) << sent[i].topic;
        EXPECT_EQ(seen[i].qos, sent[i].delivery.qos) << sent[i].topic;
        // A subscriber that is there when it is sent gets a message as live, not as retained.
        EXPECT_FALSE(seen[i].retain);
    }
    // Reason 0 means success. The acknowledgements may come in any order, which four equal values
    // hide.
    EXPECT_EQ(acknowledged.reasons, (std::vector<int>{0, 0, 0, 0}));

    // The retained one is what a newcomer gets first, flagged as retained.
    TestSubscriber newcomer(broker.port(), "sent/#");
    ASSERT_TRUE(newcomer.await(1));
    EXPECT_EQ(newcomer.seen().front().topic, "sent/2");
    EXPECT_TRUE(newcomer.seen().front().retain);
}

TEST_F(Publishing, RefusesWithoutAConnectionOrWithPropertiesThatTheProtocolCannotCarry) {
    MqttClient client(out);
    // Turns the outcome into text: the error's message if publish throws a ConnectionError,
    // otherwise "sent". One client can so be asked again before connecting, while connected and
    // after stop.
    const auto refusal = [&](const Publication& message) {
        try {
            client.publisher().publish(message);
        } catch (const ConnectionError& e) {
            return std::string(e.what());
        }
        return std::string("sent");
    };
    const Publication plain{.topic = "t", .payload = "{}"};
    EXPECT_EQ(refusal(plain), "Not connected");
    connect(client, broker);
    EXPECT_EQ(refusal(plain), "sent");
    Publication with_properties = plain;
    // This client was made without asking for MQTT 5, and earlier protocol versions have no place
    // for properties. The message must be refused, not sent without them.
    with_properties.properties.content_type = "text/plain";
    EXPECT_EQ(refusal(with_properties), "MQTT 5 properties need --mqtt-version 5");
    // A wildcard is allowed in a subscription but not in the topic of a message. Only the refusal
    // is checked here and for the empty topic, not its wording.
    EXPECT_NE(refusal({.topic = "a/#", .payload = "{}"}), "sent");
    EXPECT_NE(refusal({.topic = "", .payload = "{}"}), "sent");
    client.stop();
    EXPECT_EQ(refusal(plain), "Not connected");
}

TEST_F(Publishing, WithMqtt5PropertiesTravelBothWaysAndReachTheHandlers) {
    MqttClient client(out, {}, MqttVersion::v5);
    keep_messages(client);
    connect(client, broker);
    TestSubscriber watcher(broker.port(), "props/#", true);
    Publication message{.topic = "props/1", .payload = R"({"date": "d", "x": 1})"};
    message.properties.content_type = "application/json";
    message.properties.payload_format = 1;
    message.properties.response_topic = "replies/1";
    message.properties.correlation_data = std::string("\x00\x01\xff", 3);
    message.properties.message_expiry_s = 3600;
    message.properties.user_properties = {{"site", "north"}, {"site", "south"}};
    client.publisher().publish(message);
    ASSERT_TRUE(watcher.await(1));
    const TestSubscriber::Seen seen = watcher.seen().front();
    ASSERT_TRUE(seen.properties.has_value());
    // The broker counts the expiry down while it holds the message.
    EXPECT_LE(seen.properties->message_expiry_s.value_or(0), 3600u);
    // Takes over the expiry as received, which may be 3599 instead of 3600, so that the comparison
    // can demand equality in the other fields.
    MessageProperties expected = message.properties;
    expected.message_expiry_s = seen.properties->message_expiry_s;
    EXPECT_EQ(*seen.properties, expected);

    // The client hears its own message through the handler, apart from the watcher, so this needs
    // a wait of its own.
    ASSERT_TRUE(wait_until([&] { return handled_on("props/1").has_value(); }));
    const MqttMessage back = *handled_on("props/1");
    ASSERT_TRUE(back.properties.has_value());
    EXPECT_EQ(back.properties->user_properties, message.properties.user_properties);
    EXPECT_EQ(back.properties->correlation_data, message.properties.correlation_data);
    // A broker delivers at the lower of the publishing and the subscribing QoS. The message sets
    // none itself, so 1 here shows that the default and the client's own subscription are both at
    // least 1.
    EXPECT_EQ(back.delivery.qos, 1);
}

TEST_F(Publishing, AReplyIsTheFirstAnswerThatCarriesTheRequestsCorrelationData) {
    MqttClient client(out, {}, MqttVersion::v5);
    connect(client, broker);
    // Held in a variable so that the device lives until the test ends; a discarded result would be
    // destroyed at once.
    const auto device = answering_device(broker.port(), "commands/#", "docked");
    Publication request{.topic = "commands/3", .payload = R"({"mode": "dock"})"};
    request.properties.response_topic = "answers/3";
    request.properties.correlation_data = "request-17";
    std::mutex replied;
    std::optional<Reply> reply;
    // Registered before the request goes out, so even an immediate answer finds it. The pattern
    // answers/+ covers the response topic answers/3, and the correlation data ties the answer to
    // this request.
    client.replies().expect("answers/+", request.properties.correlation_data, request,
                            [&](Reply r) {
                                std::lock_guard lock(replied);
                                reply = std::move(r);
                            });
    client.publisher().publish(request);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(replied);
        return reply.has_value();
    }));
    // The wait released its lock when it returned, so it is taken again for reading the reply.
    std::lock_guard lock(replied);
    EXPECT_EQ(reply->topic, "answers/3");
    EXPECT_EQ(reply->payload, "docked");
}

TEST_F(Publishing, WithMqtt5ARefusedLoginShowsTheBrokersReason) {
    // A second broker that demands a login; the fixture's own accepts clients without one.
    TestBroker guarded(TestBroker::Login{"tester", "right"});
    MqttClient client(out, {}, MqttVersion::v5);
    std::mutex told;
    std::vector<std::string> refusals;
    client.set_refusal_listener([&](const std::string& reason) {
        std::lock_guard lock(told);
        refusals.push_back(reason);
    });
    // Called directly because the connect helper would wait for a connection that cannot come.
    // Nothing waits afterwards either: the listener has to have been told, exactly once, by the
    // time this call returns.
    client.connect_to_broker("127.0.0.1", std::to_string(guarded.port()), "tester", "wrong");
    std::lock_guard lock(told);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals.front(), "Not authorized");
}

}  // namespace
