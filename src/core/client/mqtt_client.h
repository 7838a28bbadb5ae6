#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/broker/broker_connection.h"
#include "core/broker/dispatch_thread.h"
#include "core/broker/message_dispatch.h"
#include "core/broker/message_tap.h"
#include "core/broker/tls_settings.h"
#include "core/message/mqtt_message.h"
#include "core/output/console.h"
#include "core/publish/publisher.h"
#include "core/publish/reply_waiter.h"

namespace pelworth {

// The program's one broker client: a connection whose every message goes to the dispatch, which
// echoes it and hands it to the handlers on a thread of its own. Failures reach the caller; the
// client prints none of them.
class MqttClient final : public HandlerRegistry {
  public:
    static inline const std::string& SUBSCRIPTION_TOPIC = BrokerConnection::SUBSCRIPTION_TOPIC;

    explicit MqttClient(Console& console, TlsSettings tls = {},
                        MqttVersion version = MqttVersion::v3_1_1)
        : dispatch_(console),
          connection_(
              std::move(tls),
              [this](std::string_view topic, std::string_view payload, Delivery delivery,
                     std::optional<MessageProperties> properties) {
                  tap_.offer(topic, payload, delivery, properties);
                  replies_.offer(topic, payload, properties);
                  delivery_.push(topic, payload, delivery, std::move(properties));
              },
              version),
          publisher_(connection_) {}
    // The network thread ends before the publisher that it tells goes.
    ~MqttClient() { stop(); }
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Handlers and listeners are set before the first connect and only read after it.
    void add_handler(MessageHandler handler) override { dispatch_.add_handler(std::move(handler)); }
    void set_handler_failure_listener(std::function<void(const std::string&)> listener) {
        dispatch_.set_failure_listener(std::move(listener));
    }
    void set_unread_listener(MessageDispatch::UnreadListener listener) {
        dispatch_.set_unread_listener(std::move(listener));
    }
    void set_refusal_listener(std::function<void(const std::string&)> listener) {
        connection_.set_refusal_listener(std::move(listener));
    }
    void set_send_only() { connection_.set_send_only(); }
    void set_no_delay() { connection_.set_no_delay(); }

    // See BrokerConnection::connect_to_broker.
    void connect_to_broker(const std::string& ip, const std::string& port,
                           const std::optional<std::string>& username,
                           const std::optional<std::string>& password,
                           Transport transport = Transport::plain,
                           const std::atomic<bool>* cancelled = nullptr) {
        connection_.connect_to_broker(ip, port, username, password, transport, cancelled);
    }
    // Every message received has been handed to the handlers when this returns, and no handler
    // is called after it.
    void stop() {
        connection_.stop();
        delivery_.deliver_all();
    }

    bool connected() const { return connection_.connected(); }
    MqttVersion version() const { return connection_.version(); }
    // Sending, from any thread; what comes back arrives through the subscription as any message.
    Publisher& publisher() { return publisher_; }
    ReplyWaiter& replies() { return replies_; }
    // Every message as received, for a recording.
    MessageTap& tap() { return tap_; }
    BrokerSettings settings() const { return connection_.settings(); }
    TlsSettings tls() const { return connection_.tls(); }
    SessionOptions session() const { return connection_.session(); }
    // See BrokerConnection::configure.
    void configure(TlsSettings tls, MqttVersion version, SessionOptions session) {
        connection_.configure(std::move(tls), version, std::move(session));
    }

  private:
    MessageDispatch dispatch_;
    DispatchThread delivery_{dispatch_};
    ReplyWaiter replies_;
    MessageTap tap_;
    // After the dispatch and the waiter, so that its network thread ends before they go.
    BrokerConnection connection_;
    Publisher publisher_;
};

}  // namespace pelworth
