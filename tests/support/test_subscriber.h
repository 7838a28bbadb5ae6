#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/message/message_properties.h"

struct mosquitto;

namespace pelworth::test_support {

// A second client on the test broker that keeps every message it receives on `topic`, as the
// broker delivered it: bytes, QoS, retain flag and MQTT 5 properties.
class TestSubscriber {
  public:
    struct Seen {
        std::string topic;
        std::string payload;
        int qos = 0;
        bool retain = false;
        std::optional<MessageProperties> properties;
    };
    // Told on the client's thread for each message; it may answer through `publish`.
    using OnMessage = std::function<void(const Seen&)>;

    TestSubscriber(int port, const std::string& topic, bool mqtt5 = false,
                   OnMessage on_message = {});
    ~TestSubscriber();
    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    std::vector<Seen> seen() const;
    // Waits until `count` messages have come; false when they do not within 10 s.
    bool await(std::size_t count) const;
    void publish(const std::string& topic, const std::string& payload,
                 const MessageProperties& properties = {});

  private:
    mosquitto* client_;
    OnMessage on_message_;
    mutable std::mutex lock_;
    std::vector<Seen> seen_;
    std::atomic<bool> subscribed_{false};
};

// A device that answers every request on `topic` (MQTT 5) at its response topic twice: first with
// correlation data that belongs to another request ("stray"), then with the request's own and
// `answer`.
std::unique_ptr<TestSubscriber> answering_device(int port, const std::string& topic,
                                                 const std::string& answer);

}  // namespace pelworth::test_support
