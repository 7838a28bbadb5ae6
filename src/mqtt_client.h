#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "payload_document.h"
#include "tls_settings.h"

struct mosquitto;
struct mosquitto_message;

namespace pelworth {

// One message as the handlers see it: the topic and the payload as compact JSON text.
class MqttMessage {
public:
    MqttMessage(std::string topic, std::string payload, const Value* document = nullptr)
        : topic(std::move(topic)), payload(std::move(payload)), document_(document) {}

    // The payload as a document. The dispatcher lends its own parse for the length of one
    // dispatch, so handlers do not parse the same text again.
    const Value& document() const;

    std::string topic;
    std::string payload;

private:
    mutable std::optional<Value> parsed_;
    mutable const Value* document_;
};

using MessageHandler = std::function<void(const MqttMessage&)>;

// How the connection to the broker is carried: plain TCP, or TLS with the broker's certificate
// verified.
enum class Transport { plain, tls };

// The program's one broker connection: its settings, the library client, the connected flag and
// the handlers that every message is dispatched to. Class-level state only; never instantiated.
class MqttClient {
public:
    MqttClient() = delete;

    static std::string BROKER_IP;
    static long long BROKER_PORT;
    static const std::string SUBSCRIPTION_TOPIC;
    static std::optional<std::string> USERNAME;
    static std::optional<std::string> PASSWORD;
    static Transport TRANSPORT;
    // Applies to every TLS connection, from the command line and from the dialog.
    static TlsSettings TLS;
    static mosquitto* client;
    static std::vector<MessageHandler> handler_functions;
    static std::atomic<bool> connected;

    // How long one connection attempt may wait for the broker's host to answer.
    static constexpr int CONNECT_TIMEOUT_SECONDS = 10;

    // Told, on the network thread, when the broker refuses a connection; the text says why.
    static std::function<void(const std::string&)> refusal_listener;

    // How long the network loop waits before it tries a lost connection again.
    static constexpr int RECONNECT_DELAY_MS = 1000;

    static void add_handler(MessageHandler handler);

    // Stores the settings and connects anew; returns once the broker has answered the CONNECT
    // (accepting or refusing it). Throws ConnectionError when the port is not a number or the
    // connection cannot be opened, the TLS handshake fails, or the broker does not answer.
    static void connect_to_broker(const std::string& ip, const std::string& port,
                                  const std::optional<std::string>& username,
                                  const std::optional<std::string>& password,
                                  Transport transport = Transport::plain);
    static void run();
    // Ends the network loop, waiting for a handler that is running to return, and closes the
    // connection. No handler is called once this returns. Safe to call when nothing runs.
    static void stop();
    // Opens a connection on a fresh client and waits for the broker's answer; throws
    // ConnectionError with the reason when the library reports anything but success.
    static void connect(const std::string& ip, long long port);
    static mosquitto* create_client();
    static void subscribe(const std::string& topic);

    static void on_connect(mosquitto* client, void* userdata, int rc);
    static void on_disconnect(mosquitto* client, void* userdata, int rc);
    static void on_message(mosquitto* client, void* userdata, const mosquitto_message* message);

    // Echoes one received message, rewrites its payload as compact JSON and hands it to every
    // handler. A payload that is not UTF-8 is dropped unechoed, one that is not JSON after its echo.
    static void receive(std::string topic, std::string_view payload);

    // The whole text, blanks around it aside, must be decimal digits with an optional sign.
    static long long port_number(const std::string& text);
};

}  // namespace pelworth
