#pragma once

#include <string>

struct mosquitto;

namespace pelworth::test_support {

// Publishes to a test broker and waits until the broker has taken each message.
class TestPublisher {
  public:
    explicit TestPublisher(int port, const std::string& username = {},
                           const std::string& password = {});
    ~TestPublisher();
    TestPublisher(const TestPublisher&) = delete;
    TestPublisher& operator=(const TestPublisher&) = delete;

    void publish(const std::string& topic, const std::string& payload, int qos = 1,
                 bool retain = false);
    // Waits until every QoS 1 message so far is acknowledged.
    void wait_for_acknowledgements();

  private:
    mosquitto* client_;
};

}  // namespace pelworth::test_support
