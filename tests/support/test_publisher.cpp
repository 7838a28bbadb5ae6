/*
 * Wraps a mosquitto client whose network loop runs on the library's own thread. publish() hands
 * over a message and counts it, the callback counts acknowledgements on that thread, and
 * wait_for_acknowledgements() compares the two counts. They are atomic and live in a Counts that
 * the client carries as its user data.
 */
#include "support/test_publisher.h"

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace pelworth::test_support {

namespace {

struct Counts {
    std::atomic<long> sent{0};
    std::atomic<long> acknowledged{0};
};

}  // namespace

TestPublisher::TestPublisher(int port, const std::string& username, const std::string& password) {
    mosquitto_lib_init();
    // With no client id given, the library makes one up, which it permits only for a clean
    // session. The destructor frees the Counts.
    client_ = mosquitto_new(nullptr, true, new Counts);
    mosquitto_publish_callback_set(client_, [](mosquitto*, void* counts, int) {
        static_cast<Counts*>(counts)->acknowledged++;
    });
    // Lets up to 1000 messages await acknowledgement at once, so a large batch is not held to the
    // library's small default.
    mosquitto_max_inflight_messages_set(client_, 1000);
    if (!username.empty()) mosquitto_username_pw_set(client_, username.c_str(), password.c_str());
    if (mosquitto_connect(client_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the publisher cannot connect");
    mosquitto_loop_start(client_);
}

TestPublisher::~TestPublisher() {
    wait_for_acknowledgements();
    // The order matters: loop_stop without force waits for the thread, which ends only after a
    // disconnect. The callback can then no longer touch the Counts, and they can be deleted.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    delete static_cast<Counts*>(mosquitto_userdata(client_));
    mosquitto_destroy(client_);
}

void TestPublisher::publish(const std::string& topic, const std::string& payload, int qos,
                            bool retain) {
    auto* counts = static_cast<Counts*>(mosquitto_userdata(client_));
    int rc;
    // Out of memory is treated as passing and tried again each millisecond, without limit; another
    // error throws.
    while (
        (rc = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), qos, retain)) == MOSQ_ERR_NOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("cannot publish on " + topic + ": " + mosquitto_strerror(rc));
    if (qos > 0) counts->sent++;
}

void TestPublisher::wait_for_acknowledgements() {
    auto* counts = static_cast<Counts*>(mosquitto_userdata(client_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // After 60 s this returns without an error, so the destructor cannot hang on a broker that
    // does not answer.
    while (counts->acknowledged < counts->sent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace pelworth::test_support
