#include <gtest/gtest.h>
#include <httplib.h>
#include <mosquitto.h>

#include <limits>
#include <mutex>

#include "core/client/mqtt_client.h"
#include "core/common/error.h"
#include "support/stdout_capture.h"
#include "support/test_broker.h"
#include "support/test_publisher.h"
#include "support/wait.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// What the handlers received, in order, as "handler:topic:payload".
class Received {
  public:
    MessageHandler handler(const std::string& name) {
        return [this, name](const MqttMessage& m) {
            std::lock_guard lock(mutex_);
            entries_.push_back(name + ":" + m.topic + ":" + m.payload);
        };
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t size() const { return entries().size(); }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// A broker client writing straight to standard output, and what its handlers received. The
// record outlives the client, whose network thread may deliver until the client is gone.
class BrokerClient : public ::testing::Test {
  protected:
    void connect(const TestBroker& broker) {
        client.connect_to_broker("127.0.0.1", std::to_string(broker.port()), std::nullopt,
                                 std::nullopt);
        ASSERT_TRUE(wait_until([this] { return client.connected(); }));
    }

    Received received;
    StandardOutput out;
    MqttClient client{out};
};

// The broker holds the subscription only once it has answered the subscribe request. One
// publisher's messages arrive in order: once a last probe is in, no earlier one is on its way.
void wait_for_subscription(TestPublisher& publisher, const Received& received) {
    const std::size_t before = received.size();
    ASSERT_TRUE(wait_until([&] {
        publisher.publish("probe", "{\"date\": \"probe\"}");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return received.size() > before;
    }));
    publisher.publish("probe/last", "{\"date\": \"probe\"}");
    ASSERT_TRUE(wait_until([&] {
        const auto entries = received.entries();
        return std::any_of(entries.begin(), entries.end(), [](const std::string& entry) {
            return entry.find(":probe/last:") != std::string::npos;
        });
    }));
}

TEST_F(BrokerClient, EchoesEachMessageAndHandsCompactJsonToEveryHandlerInOrder) {
    client.add_handler(received.handler("first"));
    client.add_handler(received.handler("second"));
    TestBroker broker;
    connect(broker);
    TestPublisher publisher(broker.port());
    wait_for_subscription(publisher, received);
    const std::size_t before = received.size();

    StdoutCapture capture;
    publisher.publish("a/b", R"({"date":"d"})");
    publisher.publish("c", "[1,2,\"x\"]");
    publisher.publish("bad/utf8", "{\"date\": \"\xff\"}");
    publisher.publish("bad/json", "not json");
    publisher.publish("last", "{\"k\": 1E2}");
    ASSERT_TRUE(wait_until([&] { return received.size() == before + 6; }));
    wait_until([&] { return capture.text().find("TOPIC: last") != std::string::npos; });

    const std::vector<std::string> all = received.entries();
    const std::vector<std::string> entries(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "first:a/b:{\"date\": \"d\"}", "second:a/b:{\"date\": \"d\"}",
                           "first:c:[1, 2, \"x\"]", "second:c:[1, 2, \"x\"]",
                           "first:last:{\"k\": 100.0}", "second:last:{\"k\": 100.0}"}));
    const std::string rule = "------------------------\n";
    // Standard output carries echo blocks only: a payload that is not UTF-8 is not echoed, one that
    // is not JSON is echoed and dropped without a further line.
    EXPECT_EQ(capture.text(), "RECEIVED: {\"date\":\"d\"}\nTOPIC: a/b\n" + rule +
                                  "RECEIVED: [1,2,\"x\"]\nTOPIC: c\n" + rule +
                                  "RECEIVED: not json\nTOPIC: bad/json\n" + rule +
                                  "RECEIVED: {\"k\": 1E2}\nTOPIC: last\n" + rule);
}

TEST_F(BrokerClient, AFailingHandlerDoesNotHideTheMessageFromTheNext) {
    MessageDispatch dispatch(out);
    dispatch.add_handler([](const MqttMessage&) { throw Error("cannot take it"); });
    dispatch.add_handler(received.handler("next"));
    std::vector<std::string> failures;
    dispatch.set_failure_listener([&](const std::string& failure) { failures.push_back(failure); });
    dispatch.receive("t", "{\"a\": 1}");
    EXPECT_EQ(received.entries(), std::vector<std::string>{"next:t:{\"a\": 1}"});
    EXPECT_EQ(failures, std::vector<std::string>{
                            "A handler failed on the message on topic t: cannot take it"});
}

// Past the queue's bound the network thread waits for the dispatch, however slow; nothing is
// dropped or reordered, one message larger than the bytes bound still passes, and deliver_all
// returns once the last has been handled.
TEST(DispatchThread, DeliversEveryMessageInOrderThroughAFullQueue) {
    class Discard : public Console {
        void write(std::string_view) override {}
    } discard;
    MessageDispatch dispatch(discard);
    std::atomic<bool> released = false;
    std::vector<std::string> payloads;
    dispatch.add_handler([&](const MqttMessage& message) {
        wait_until([&] { return released.load(); }, std::chrono::minutes(5));
        payloads.push_back(message.payload);
    });
    const std::string huge = "\"" + std::string(17 * 1024 * 1024, 'x') + "\"";
    constexpr int MESSAGES = 10000;
    DispatchThread delivery(dispatch);
    std::atomic<int> pushed = 0;
    std::thread network([&] {
        for (int i = 0; i < MESSAGES; ++i) {
            delivery.push("t", i == 5000 ? huge : std::to_string(i), {}, std::nullopt);
            ++pushed;
        }
    });
    // The first message is held in its handler; more than a queue's worth is then pushed.
    ASSERT_TRUE(wait_until([&] { return pushed > 4096; }));
    released = true;
    network.join();
    delivery.deliver_all();
    ASSERT_EQ(payloads.size(), static_cast<std::size_t>(MESSAGES));
    for (int i = 0; i < MESSAGES; ++i)
        ASSERT_EQ(payloads[i], i == 5000 ? huge : std::to_string(i)) << i;
}

// A message's arrival is when the network thread read it, not when its batch reached the
// handlers, which may be a gathering wait later.
TEST(DispatchThread, AMessageArrivesWhenItIsReadNotWhenItsBatchIsDelivered) {
    class Discard : public Console {
        void write(std::string_view) override {}
    } discard;
    MessageDispatch dispatch(discard);
    std::optional<std::chrono::system_clock::time_point> arrival;
    dispatch.add_handler([&](const MqttMessage& message) { arrival = message.arrival; });
    DispatchThread delivery(dispatch);
    const auto before = std::chrono::system_clock::now();
    delivery.push("t", "{\"a\": 1}", {}, std::nullopt);
    const auto after = std::chrono::system_clock::now();
    delivery.deliver_all();
    ASSERT_TRUE(arrival);
    EXPECT_GE(*arrival, before);
    EXPECT_LE(*arrival, after);
}

TEST_F(BrokerClient, PortConversionAcceptsDigitsWithSignAndBlanksOnly) {
    const std::vector<std::pair<std::string, long long>> accepted = {
        {"1883", 1883},
        {" 1883 ", 1883},
        {"+1883", 1883},
        {"-5", -5},
        {"0", 0},
        {"70000", 70000},
        {"\t42\n", 42},
        {"99999999999999999999", std::numeric_limits<long long>::max()},
        {"-99999999999999999999", std::numeric_limits<long long>::min()}};
    for (const auto& [text, port] : accepted)
        EXPECT_EQ(BrokerConnection::port_number(text), port) << text;
    for (const std::string text : {"", " ", "abc", "18a", "1 2", "+-1", "--1", "1.0", "0x10"})
        EXPECT_THROW(BrokerConnection::port_number(text), ConnectionError) << "'" << text << "'";
}

TEST_F(BrokerClient, APortOfLettersFailsBeforeTheRunningClientIsTouched) {
    client.add_handler(received.handler("h"));
    TestBroker broker;
    connect(broker);
    TestPublisher publisher(broker.port());
    wait_for_subscription(publisher, received);

    EXPECT_THROW(client.connect_to_broker("localhost", "abc", std::nullopt, std::nullopt),
                 ConnectionError);
    EXPECT_EQ(client.settings().BROKER_IP, "localhost");
    EXPECT_EQ(client.settings().BROKER_PORT, broker.port());
    const std::size_t before = received.size();
    publisher.publish("still", "{}");
    EXPECT_TRUE(wait_until([&] { return received.size() == before + 1; }));
}

// The failure goes to the caller, which decides what to print; the client prints nothing.
TEST_F(BrokerClient, FailedConnectionsAreReportedToTheCaller) {
    const std::string refused_port = std::to_string(free_loopback_port());
    const std::vector<std::pair<std::string, std::string>> attempts = {
        {"127.0.0.1", refused_port},
        {"127.0.0.1", "0"},
        {"127.0.0.1", "70000"},
        {"127.0.0.1", "-1"},
        {"127.0.0.1", "99999999999999999999"},
        {"", "1883"}};
    for (const auto& [host, port] : attempts) {
        StdoutCapture capture;
        try {
            client.connect_to_broker(host, port, std::nullopt, std::nullopt);
            ADD_FAILURE() << host << ":" << port << " connected";
        } catch (const ConnectionError& e) {
            EXPECT_EQ(capture.text(), "");
            EXPECT_TRUE(
                std::string(e.what()).starts_with("Cannot connect to the broker at " + host))
                << e.what();
        }
        EXPECT_FALSE(client.connected());
    }
}

TEST_F(BrokerClient, ReconnectingReplacesTheClientAndSubscribesAgain) {
    client.add_handler(received.handler("h"));
    TestBroker first;
    TestBroker second;
    connect(first);
    // The old client is gone when only the new broker's messages arrive; its address proves
    // nothing, since the allocator may hand the same block to the new one.
    connect(second);
    TestPublisher on_second(second.port());
    wait_for_subscription(on_second, received);
    TestPublisher on_first(first.port());
    const std::size_t before = received.size();
    on_first.publish("old", "{}");
    on_second.publish("new", "{}");
    ASSERT_TRUE(wait_until([&] { return received.size() == before + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(received.entries().back(), "h:new:{}");
    EXPECT_EQ(received.size(), before + 1);
}

TEST_F(BrokerClient, CredentialsThatTheBrokerAcceptsOrRefuses) {
    client.add_handler(received.handler("h"));
    std::mutex mutex;
    std::vector<std::string> refusals;
    client.set_refusal_listener([&](const std::string& why) {
        std::lock_guard lock(mutex);
        refusals.push_back(why);
    });
    TestBroker broker(TestBroker::Login{"tester", "s3cret"});
    const std::string port = std::to_string(broker.port());

    client.connect_to_broker("127.0.0.1", port, "tester", "wrong");
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return !refusals.empty();
    }));
    EXPECT_FALSE(client.connected());
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(refusals.front().find("not authorised"), std::string::npos) << refusals.front();
    }
    client.connect_to_broker("127.0.0.1", port, "", std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(client.connected()) << "an empty user name sends no credentials";

    client.connect_to_broker("127.0.0.1", port, "tester", "s3cret");
    ASSERT_TRUE(wait_until([this] { return client.connected(); }));
    EXPECT_EQ(client.settings().USERNAME, "tester");
    client.stop();  // the listener holds this test's locals
}

// A refused login is the broker's answer: not asked again until the user connects again. A
// broker that refuses after it had accepted is asked again ever more slowly.
TEST_F(BrokerClient, ARefusedLoginIsNotHammered) {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> refusals;
    client.set_refusal_listener([&](const std::string&) {
        std::lock_guard lock(mutex);
        refusals.push_back(std::chrono::steady_clock::now());
    });
    const auto refused = [&] {
        std::lock_guard lock(mutex);
        return refusals.size();
    };
    auto broker = std::make_unique<TestBroker>(TestBroker::Login{"tester", "s3cret"});
    const int port = broker->port();

    client.connect_to_broker("127.0.0.1", std::to_string(port), "tester", "wrong");
    ASSERT_EQ(refused(), 1u);
    // Long enough for three attempts at the reconnect pace.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(refused(), 1u);

    client.connect_to_broker("127.0.0.1", std::to_string(port), "tester", "s3cret");
    ASSERT_TRUE(wait_until([this] { return client.connected(); }));
    broker.reset();
    broker = std::make_unique<TestBroker>(TestBroker::Login{"tester", "changed"}, port);
    ASSERT_TRUE(wait_until([&] { return refused() == 5; }, std::chrono::seconds(60)));
    client.stop();  // the listener holds this test's locals, and takes their lock
    EXPECT_GE(refusals[3] - refusals[2], std::chrono::milliseconds(1900));
    EXPECT_GE(refusals[4] - refusals[3], std::chrono::milliseconds(3900));
}

TEST_F(BrokerClient, ABrokerRestartIsNoticedAndTheSubscriptionComesBack) {
    client.add_handler(received.handler("h"));
    TestBroker broker;
    connect(broker);
    broker.stop();
    EXPECT_TRUE(wait_until([this] { return !client.connected(); }));
    broker.start();
    EXPECT_TRUE(wait_until([this] { return client.connected(); }));
    TestPublisher publisher(broker.port());
    wait_for_subscription(publisher, received);
    const std::size_t before = received.size();
    publisher.publish("after/restart", "{}");
    EXPECT_TRUE(wait_until([&] { return received.size() == before + 1; }));
}

TEST_F(BrokerClient, RetainedMessagesArriveOnceAtEveryConnect) {
    client.add_handler(received.handler("h"));
    TestBroker broker;
    {
        TestPublisher publisher(broker.port());
        for (int i = 0; i < 5; ++i) publisher.publish("kept/" + std::to_string(i), "{}", 1, true);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        StdoutCapture capture;
        const std::size_t before = received.size();
        connect(broker);
        EXPECT_TRUE(wait_until([&] { return received.size() >= before + 5; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(received.size(), before + 5) << "attempt " << attempt;
        const std::string printed = capture.text();
        std::size_t blocks = 0;
        for (std::size_t at = printed.find("TOPIC: kept/"); at != std::string::npos;
             at = printed.find("TOPIC: kept/", at + 1))
            ++blocks;
        EXPECT_EQ(blocks, 5u) << "attempt " << attempt;
    }
}

// Once a connection has been accepted, the client keeps trying whatever ends its attempts: here
// the broker's port is taken over by an HTTP server, whose answers are protocol errors, and later
// by a broker again.
TEST_F(BrokerClient, ProtocolErrorsAfterAnAcceptedConnectionAreFollowedByFurtherAttempts) {
    client.add_handler(received.handler("h"));
    auto broker = std::make_unique<TestBroker>();
    const int port = broker->port();
    connect(*broker);
    broker.reset();
    ASSERT_TRUE(wait_until([this] { return !client.connected(); }));
    {
        httplib::Server web;
        // The broker that takes the port over must be able to bind it past this server's closed
        // connections.
        web.set_socket_options([](int sock) {
            const int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        std::thread serving([&] { web.listen("127.0.0.1", port); });
        while (!web.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_FALSE(client.connected());
        web.stop();
        serving.join();
    }
    TestBroker again(TestBroker::Login{}, port);
    EXPECT_TRUE(wait_until([this] { return client.connected(); }));
    TestPublisher publisher(again.port());
    wait_for_subscription(publisher, received);
}

TEST_F(BrokerClient, AServerThatIsNotABrokerFailsTheConnectWithItsReason) {
    httplib::Server web;
    web.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("hi", "text/plain");
    });
    web.set_read_timeout(0, 200000);  // answers the CONNECT that it cannot read at once
    const int port = web.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { web.listen_after_bind(); });
    while (!web.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string failure;
    try {
        client.connect_to_broker("127.0.0.1", std::to_string(port), std::nullopt, std::nullopt);
    } catch (const ConnectionError& e) {
        failure = e.what();
    }
    EXPECT_FALSE(client.connected());
    web.stop();
    serving.join();
    EXPECT_TRUE(failure.starts_with(
        "Cannot connect to the broker at 127.0.0.1:" + std::to_string(port) + ": "))
        << failure;
}

}  // namespace
