#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/broker/connection_pump.h"
#include "core/broker/session_options.h"
#include "core/broker/tls_settings.h"
#include "core/message/message_properties.h"
#include "core/message/mqtt_message.h"
#include "core/message/publication.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace pelworth {

class TlsIdentity;

// How the connection to the broker is carried: plain TCP, or TLS with the broker's certificate
// verified.
enum class Transport { plain, tls };

// The protocol spoken with the broker. MQTT 5 carries properties and the broker's reasons.
enum class MqttVersion { v3_1_1, v5 };
// "3.1.1" or "5", as the command line names them; nothing for another text.
std::optional<MqttVersion> mqtt_version_named(std::string_view name);

// What the broker client holds from the last connect request, as the dialog shows it again.
struct BrokerSettings {
    std::string BROKER_IP = PELWORTH_DEFAULT_BROKER_IP;
    long long BROKER_PORT = 1883;
    std::optional<std::string> USERNAME;
    std::optional<std::string> PASSWORD;
    Transport TRANSPORT = Transport::plain;

    // The address as the user would type it again: `mqtts://` for TLS, then host and port.
    std::string address() const;

    // Every copy overwrites its password when it goes.
    BrokerSettings() = default;
    BrokerSettings(const BrokerSettings&) = default;
    BrokerSettings(BrokerSettings&&) = default;
    BrokerSettings& operator=(const BrokerSettings&) = default;
    BrokerSettings& operator=(BrokerSettings&&) = default;
    ~BrokerSettings();
};

// The one connection to a broker: the library's client, TLS, the connect and its wait for the
// broker's answer, the reconnect loop on the network thread, the settings and the connected flag.
// Every message received goes to the receiver on the network thread; what becomes of it is the
// dispatch's business. Failures go to the caller as exceptions; this class prints nothing. The
// library hands `this` back to the callbacks; the destructor ends the network thread.
class BrokerConnection {
  public:
    using Receiver =
        std::function<void(std::string_view topic, std::string_view payload, Delivery delivery,
                           std::optional<MessageProperties> properties)>;
    // Told, on the network thread, when a message has left: written to the connection (QoS 0) or
    // acknowledged by the broker (QoS 1 and 2); a reason code of 128 or more (MQTT 5) is a
    // refusal.
    using AcknowledgementListener = std::function<void(int message_id, int reason_code)>;

    static const std::string SUBSCRIPTION_TOPIC;
    // How long one connection attempt may wait for the host, and again for the broker, to answer.
    static constexpr int CONNECT_TIMEOUT_SECONDS = 10;
    // How long the network thread waits before it tries a lost connection again.
    static constexpr int RECONNECT_DELAY_MS = 1000;
    // A broker that refuses a reconnect is asked again after 1 s, 2 s, 4 s ... up to this.
    static constexpr int MAX_REFUSAL_DELAY_MS = 60000;

    BrokerConnection(TlsSettings tls, Receiver on_message,
                     MqttVersion version = MqttVersion::v3_1_1);
    ~BrokerConnection();
    BrokerConnection(const BrokerConnection&) = delete;
    BrokerConnection& operator=(const BrokerConnection&) = delete;

    // Told, on the thread that reads the broker's answer, when the broker refuses a connection.
    // Set before the first connect and only read after it.
    void set_refusal_listener(std::function<void(const std::string&)> listener);
    // Set before the first connect and only read after it.
    void set_acknowledgement_listener(AcknowledgementListener listener);
    // Subscribes to nothing, for a client that only sends (a replay). Before the first connect.
    void set_send_only() { send_only_ = true; }
    // Sends every packet at once rather than letting the kernel gather small ones, for a client
    // that times answers (a scenario run): a gathered publish would wait for the broker's
    // delayed acknowledgement. Not for the monitor, whose many small acknowledgements gather
    // well. Before the first connect.
    void set_no_delay() { no_delay_ = true; }
    // The client id that the broker sees, for a simulated device; a random one otherwise.
    void set_client_id(std::string id) { session_.client_id = std::move(id); }
    // Another broker's TLS files, protocol and session for the next connect (a saved profile);
    // ends the connection first.
    void configure(TlsSettings tls, MqttVersion version, SessionOptions session);

    // Stores the settings and connects anew; returns once the broker has answered the CONNECT
    // (accepting or refusing it). Throws ConnectionError when the port is not a number or the
    // connection cannot be opened, the TLS handshake fails, the broker does not answer, or
    // `cancelled` becomes true meanwhile. Runs on any one thread at a time.
    void connect_to_broker(const std::string& ip, const std::string& port,
                           const std::optional<std::string>& username,
                           const std::optional<std::string>& password,
                           Transport transport = Transport::plain,
                           const std::atomic<bool>* cancelled = nullptr);
    // Ends the network thread, waiting for a message that is being delivered, and closes the
    // connection. Nothing is delivered once this returns.
    void stop();

    // Hands the message to the network thread to send, from any thread, and returns the id that
    // its acknowledgement will carry. Throws ConnectionError without a connection, or when the
    // library refuses the message (a topic with wildcards, properties without MQTT 5).
    int send(const Publication& message);

    bool connected() const { return connected_; }
    MqttVersion version() const { return version_; }
    BrokerSettings settings() const;
    // Another connection to the same broker (a fleet's) takes them.
    TlsSettings tls() const;
    SessionOptions session() const;

    // The whole text, blanks around it aside, must be decimal digits with an optional sign.
    static long long port_number(const std::string& text);

  private:
    void run(const std::atomic<bool>* cancelled);
    void connect(const BrokerSettings& settings, const std::atomic<bool>* cancelled);
    void create_client();
    void set_will(const LastWill& will);
    void use_tls(const std::string& host);
    void await_socket(const std::atomic<bool>* cancelled);
    void await_acknowledgement(const std::atomic<bool>* cancelled);
    std::string attempt_failure(int rc) const;
    void subscribe(const std::string& topic);
    void network_loop();
    void stop_network_loop();

    static void on_connect(mosquitto* client, void* self, int rc, int flags,
                           const mqtt5__property* properties);
    static void on_disconnect(mosquitto* client, void* self, int rc);
    static void on_message(mosquitto* client, void* self, const mosquitto_message* message,
                           const mqtt5__property* properties);
    static void on_publish(mosquitto* client, void* self, int message_id, int reason_code,
                           const mqtt5__property* properties);
    static void on_log(mosquitto* client, void* self, int level, const char* text);
    static int give_key_passphrase(char* buffer, int size, int, void* self);

    // Changed only while no network thread runs, under both locks.
    TlsSettings tls_;
    const Receiver on_message_;
    std::atomic<MqttVersion> version_;
    std::function<void(const std::string&)> refusal_listener_;
    AcknowledgementListener acknowledgement_listener_;
    bool send_only_ = false;
    bool no_delay_ = false;
    SessionOptions session_;

    mutable std::mutex settings_mutex_;
    BrokerSettings settings_;

    // Held by a connect and by stop, so that neither runs into the other, and by a send, so that
    // the client it uses stays.
    std::mutex lifecycle_;
    mosquitto* client_ = nullptr;
    // The TLS context of the client, which the library uses but does not own.
    std::unique_ptr<TlsIdentity> tls_identity_;
    std::atomic<bool> connected_{false};
    // What the library reported while an attempt ran on the connecting thread.
    bool acknowledged_ = false;
    // Written by the callbacks on the connecting thread, then on the network thread alone.
    bool accepted_ = false;       // the broker accepted a connection since the last connect request
    bool refused_ = false;        // the broker's last answer was a refusal
    bool login_refused_ = false;  // one that asking again will not change
    int refusal_delay_ms_ = RECONNECT_DELAY_MS;
    std::string last_library_error_;  // every error it logged, in order

    ConnectionPump pump_;
    std::atomic<bool> stopping_{false};
    std::thread network_thread_;
};

}  // namespace pelworth
