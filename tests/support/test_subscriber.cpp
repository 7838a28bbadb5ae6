/*
 * Runs a second MQTT client that records what the broker delivers, and builds on it a device that
 * answers requests. The constructor returns only after the broker has confirmed the subscription,
 * so a message published afterwards is not missed. Messages arrive on the library's network
 * thread, which calls the test's callback and then stores them under the lock that seen() and
 * await() take. answering_device() supplies a callback that publishes through the same client.
 */
#include "support/test_subscriber.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <stdexcept>

#include "core/broker/library_properties.h"
#include "support/wait.h"

namespace pelworth::test_support {

TestSubscriber::TestSubscriber(int port, const std::string& topic, bool mqtt5, OnMessage on_message)
    : on_message_(std::move(on_message)) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    if (mqtt5) mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A device answers at once, as a real one on a small network does.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_v5_callback_set(
        client_, [](mosquitto*, void* self, const mosquitto_message* message,
                    const mosquitto_property* properties) {
            auto& subscriber = *static_cast<TestSubscriber*>(self);
            Seen seen{message->topic,
                      std::string(static_cast<const char*>(message->payload),
                                  static_cast<std::size_t>(message->payloadlen)),
                      message->qos, message->retain, properties_of(properties)};
            // Called without the lock, so that the callback may use seen() or publish(). The
            // message is stored afterwards: once await() has counted it, its callback has
            // finished.
            if (subscriber.on_message_) subscriber.on_message_(seen);
            std::lock_guard lock(subscriber.lock_);
            subscriber.seen_.push_back(std::move(seen));
        });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
        static_cast<TestSubscriber*>(self)->subscribed_ = true;
    });
    if (mosquitto_connect(client_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the subscriber cannot connect");
    // The broker delivers at the lower of the publisher's and the subscriber's QoS. Asking for 2
    // therefore leaves the publisher's QoS as it was: a QoS 1 message is seen as QoS 1.
    mosquitto_subscribe(client_, nullptr, topic.c_str(), 2);
    mosquitto_loop_start(client_);
    if (!wait_until([this] { return subscribed_.load(); }))
        throw std::runtime_error("the subscriber was not subscribed");
}

TestSubscriber::~TestSubscriber() {
    // loop_stop waits for the network thread, which the disconnect lets end; after it no callback
    // can use this object.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

std::vector<TestSubscriber::Seen> TestSubscriber::seen() const {
    std::lock_guard lock(lock_);
    return seen_;
}

bool TestSubscriber::await(std::size_t count) const {
    return wait_until([&] {
        std::lock_guard lock(lock_);
        return seen_.size() >= count;
    });
}

void TestSubscriber::publish(const std::string& topic, const std::string& payload,
                             const MessageProperties& properties) {
    // The list stays alive in this local until the library call has returned.
    const LibraryProperties list = library_properties(properties);
    const int rc =
        mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, false, list.get());
    if (rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(std::string("the subscriber cannot publish: ") +
                                 mosquitto_strerror(rc));
}

std::unique_ptr<TestSubscriber> answering_device(int port, const std::string& topic,
                                                 const std::string& answer) {
    // Known to the callback once the device exists; no request comes before the test sends one.
    const auto self = std::make_shared<std::atomic<TestSubscriber*>>(nullptr);
    auto answer_request = [self, answer](const TestSubscriber::Seen& request) {
        TestSubscriber* device = *self;
        // A message without a response topic gets no answer, nor does one that comes before the
        // pointer is set.
        if (device == nullptr || !request.properties || !request.properties->response_topic) return;
        MessageProperties stray;
        stray.correlation_data = "another request";
        // Sent first, so a requester that takes whatever reaches its response topic, without
        // comparing correlation data, ends up with "stray" and not the answer.
        device->publish(*request.properties->response_topic, "stray", stray);
        MessageProperties own;
        own.correlation_data = request.properties->correlation_data;
        device->publish(*request.properties->response_topic, answer, own);
    };
    auto device = std::make_unique<TestSubscriber>(port, topic, true, std::move(answer_request));
    *self = device.get();
    return device;
}

}  // namespace pelworth::test_support
