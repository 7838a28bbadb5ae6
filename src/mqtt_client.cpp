/*
 * Keeps one connection to an MQTT broker and passes each JSON message it receives to the
 * registered handlers. Connecting runs on the caller's thread until the broker has answered, so an
 * earlier failure reaches the caller as an exception. Then a background thread takes over the same
 * client, reads from it and reconnects it. The handler list has no lock, so handlers must be added
 * before connecting.
 */
#include "mqtt_client.h"

#include <mosquitto.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>

#include "console.h"
#include "control_text.h"
#include "error.h"
#include "utf8.h"

namespace pelworth {

std::string MqttClient::BROKER_IP = PELWORTH_DEFAULT_BROKER_IP;
long long MqttClient::BROKER_PORT = 1883;
// MQTT's wildcard for all topics, except those that begin with a dollar sign.
const std::string MqttClient::SUBSCRIPTION_TOPIC = "#";
std::optional<std::string> MqttClient::USERNAME;
std::optional<std::string> MqttClient::PASSWORD;
mosquitto* MqttClient::client = nullptr;
std::vector<MessageHandler> MqttClient::handler_functions;
std::atomic<bool> MqttClient::connected{false};
std::function<void(const std::string&)> MqttClient::refusal_listener;
Transport MqttClient::TRANSPORT = Transport::plain;
TlsSettings MqttClient::TLS;

namespace {

constexpr int KEEPALIVE_SECONDS = 60;
constexpr int SUBSCRIPTION_QOS = 1;
constexpr std::string_view ECHO_RULE = "------------------------";

// Must be called before anything else can change errno, which holds the reason for MOSQ_ERR_ERRNO.
std::string library_error_text(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

// What the library reported while one connection attempt ran on the calling thread: whether the
// broker answered the CONNECT, and the last error that the library logged (a certificate that
// failed verification says so only there).
struct Attempt {
    bool acknowledged = false;
    std::string last_error;
};

// Shared with the library's callbacks. The network thread sets it too when it reconnects, but that
// thread has been joined before a new attempt resets it.
Attempt attempt;

void record_library_error(mosquitto*, void*, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) != 0) attempt.last_error = text;
}

// The return value tells OpenSSL how many bytes were written, so no terminating zero is needed.
int give_key_passphrase(char* buffer, int size, int, void*) {
    const std::string& passphrase = MqttClient::TLS.key_passphrase;
    const int length = static_cast<int>(std::min<std::size_t>(passphrase.size(), static_cast<std::size_t>(size)));
    std::memcpy(buffer, passphrase.data(), static_cast<std::size_t>(length));
    return length;
}

// The certificate is always verified, host name included; without a CA file against the
// system's trust store.
void use_tls(mosquitto* client) {
    const TlsSettings& tls = MqttClient::TLS;
    const char* ca_file = tls.ca_file ? tls.ca_file->c_str() : nullptr;
    // mosquitto_tls_set demands a CA file or a CA directory, so the system's directory is named
    // when there is no file.
    const char* ca_path = tls.ca_file ? nullptr : X509_get_default_cert_dir();
    mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, tls.ca_file ? 0 : 1);
    const int rc = mosquitto_tls_set(client, ca_file, ca_path, tls.cert_file ? tls.cert_file->c_str() : nullptr,
                                     tls.key_file ? tls.key_file->c_str() : nullptr, &give_key_passphrase);
    if (rc != MOSQ_ERR_SUCCESS) throw ConnectionError("cannot use TLS: " + library_error_text(rc));
}

// Runs the handshake on the calling thread until the broker has answered the CONNECT, so that
// a TLS failure or a listener that speaks something else fails the attempt with its reason.
void await_acknowledgement(mosquitto* client) {
    // An acknowledgement left from an earlier connection would end the wait below at once.
    attempt = {};
    mosquitto_log_callback_set(client, &record_library_error);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(MqttClient::CONNECT_TIMEOUT_SECONDS);
    int rc = MOSQ_ERR_SUCCESS;
    // The connect callback runs inside mosquitto_loop and sets acknowledged. Each call waits at
    // most 100 ms for traffic, so the deadline is checked often.
    while (!attempt.acknowledged && rc == MOSQ_ERR_SUCCESS && std::chrono::steady_clock::now() < deadline)
        rc = mosquitto_loop(client, 100, 1);
    mosquitto_log_callback_set(client, nullptr);
    // Checked before rc, because the call that delivers a refusal may itself return an error.
    if (attempt.acknowledged) return;
    if (rc != MOSQ_ERR_SUCCESS)
        throw ConnectionError(attempt.last_error.empty() ? library_error_text(rc) : attempt.last_error);
    throw ConnectionError("no answer from the broker within " + std::to_string(MqttClient::CONNECT_TIMEOUT_SECONDS) +
                          " seconds");
}

// Waits for a non-blocking connect to finish, so that a host that never answers costs the
// attempt a bounded time rather than the system's TCP timeout.
void await_socket(mosquitto* client) {
    pollfd watched{mosquitto_socket(client), POLLOUT, 0};
    int ready;
    do {
        ready = poll(&watched, 1, MqttClient::CONNECT_TIMEOUT_SECONDS * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        throw ConnectionError("no answer within " + std::to_string(MqttClient::CONNECT_TIMEOUT_SECONDS) +
                              " seconds");
    // A failed connect makes the socket ready as well, so only SO_ERROR tells the outcome; 0 means
    // connected.
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0) error = errno;
    else getsockopt(watched.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) throw ConnectionError(std::strerror(error));
}

// The network thread. libmosquitto's own loop thread gives up for good after a protocol or TLS
// error; this one keeps trying, whatever ended the connection, until it is stopped.
class NetworkLoop {
public:
    // Destroying a std::thread that is still joinable would terminate the program.
    ~NetworkLoop() { stop(); }

    // An earlier thread must have been stopped first, since assigning to a joinable std::thread
    // terminates the program.
    void start(mosquitto* client) {
        stopping_ = false;
        thread_ = std::thread([this, client] { run(client); });
    }

    // Does nothing more when no thread runs. It must not be called from a handler on the network
    // thread, which cannot join itself.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    static constexpr int POLL_MS = 100;

    void run(mosquitto* client) {
        while (!stopping_) {
            if (mosquitto_loop(client, POLL_MS, 1) == MOSQ_ERR_SUCCESS) continue;
            MqttClient::connected = false;
            // Sleeps in short steps so that a stop is noticed during the delay; a delay of 250 ms
            // would take three steps, 300 ms.
            for (int waited = 0; waited < MqttClient::RECONNECT_DELAY_MS && !stopping_; waited += POLL_MS)
                std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
            // The result is not needed: if this fails, the next mosquitto_loop reports an error
            // and the delay and retry begin again.
            if (!stopping_) mosquitto_reconnect_async(client);
        }
    }

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Declared after the handler list, so that at exit the loop ends before the handlers are gone.
NetworkLoop network_loop;

}  // namespace

// Parses on the first call if no document is at hand, then returns the same object each time.
const Value& MqttMessage::document() const {
    if (document_ == nullptr) document_ = &parsed_.emplace(parse_document(payload));
    return *document_;
}

void MqttClient::add_handler(MessageHandler handler) { handler_functions.push_back(std::move(handler)); }

// Allows blanks around the number and one leading plus, which from_chars does not take. " +1883 "
// gives 1883, while "+-5" is refused. "-5" is returned as it is; connect checks the range.
long long MqttClient::port_number(const std::string& text) {
    const auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    const bool plus = begin < end && text[begin] == '+';
    if (plus) ++begin;
    long long port = 0;
    const auto result = std::from_chars(text.data() + begin, text.data() + end, port);
    // "12a" stops at the a and fails here. A number too large still has all its digits consumed,
    // so it passes on to the range error below.
    if (begin == end || result.ptr != text.data() + end || (plus && text[begin] == '-') ||
        (result.ec != std::errc{} && result.ec != std::errc::result_out_of_range))
        throw ConnectionError("The port is not a number: '" + text + "'");
    if (result.ec == std::errc::result_out_of_range)
        throw ConnectionError("The port is out of range: '" + text + "'");
    return port;
}

void MqttClient::connect_to_broker(const std::string& ip, const std::string& port,
                                   const std::optional<std::string>& username,
                                   const std::optional<std::string>& password, Transport transport) {
    BROKER_IP = ip;
    BROKER_PORT = port_number(port);
    USERNAME = username;
    PASSWORD = password;
    TRANSPORT = transport;
    // Text that is no port number has already thrown, so it leaves the running connection up.
    stop();
    run();
}

void MqttClient::run() {
    try {
        connect(BROKER_IP, BROKER_PORT);
        // Started only after connect has returned, so that two threads never drive the same
        // client.
        network_loop.start(client);
    } catch (const std::exception& e) {
        console::print_line(e.what());
        throw;
    }
}

void MqttClient::connect(const std::string& ip, long long port) {
    create_client();
    // Each attempt has a new client, so callbacks and login are set again, before the broker's
    // answer can arrive.
    mosquitto_message_callback_set(client, &MqttClient::on_message);
    mosquitto_connect_callback_set(client, &MqttClient::on_connect);
    mosquitto_disconnect_callback_set(client, &MqttClient::on_disconnect);
    if (USERNAME && !USERNAME->empty())
        mosquitto_username_pw_set(client, USERNAME->c_str(), PASSWORD ? PASSWORD->c_str() : nullptr);
    const std::string where = "Cannot connect to the broker at " + ip + ":" + std::to_string(port) + ": ";
    try {
        // Inside the try block so that this error also names the broker; the cast to int below
        // relies on it.
        if (port < 1 || port > 65535) throw ConnectionError("the port is outside 1 to 65535");
        if (TRANSPORT == Transport::tls) use_tls(client);
        // Only begins the connection, so TLS must be set up before it. The two waits then cover
        // the TCP connect and the broker's answer.
        const int rc = mosquitto_connect_async(client, ip.c_str(), static_cast<int>(port), KEEPALIVE_SECONDS);
        if (rc != MOSQ_ERR_SUCCESS) throw ConnectionError(library_error_text(rc));
        await_socket(client);
        await_acknowledgement(client);
    } catch (const ConnectionError& e) {
        throw ConnectionError(where + e.what());
    }
}

void MqttClient::stop() {
    network_loop.stop();
    if (client != nullptr) mosquitto_destroy(client);
    client = nullptr;
    // Cleared last, because the network thread could still set it until it was joined.
    connected = false;
}

mosquitto* MqttClient::create_client() {
    static std::once_flag library_ready;
    // The library must be initialised before any other call to it, and once is enough for the
    // whole run.
    std::call_once(library_ready, [] { mosquitto_lib_init(); });
    stop();
    // With a null id the library makes one up, which it permits only for a clean session.
    client = mosquitto_new(nullptr, true, nullptr);
    if (client == nullptr) throw ConnectionError("Cannot create an MQTT client: " + library_error_text(MOSQ_ERR_ERRNO));
    return client;
}

void MqttClient::subscribe(const std::string& topic) {
    mosquitto_subscribe(client, nullptr, topic.c_str(), SUBSCRIPTION_QOS);
}

void MqttClient::on_connect(mosquitto*, void*, int rc) {
    // A refusal is an answer too: connecting then ends without an exception, connected stays false
    // and the reason goes to the listener.
    attempt.acknowledged = true;
    connected = rc == 0;
    if (rc == 0) {
        // Once per accepted connection, reconnects included: a clean session has no subscription,
        // and each SUBSCRIBE makes the broker send every retained message again.
        subscribe(SUBSCRIPTION_TOPIC);
    } else if (refusal_listener) {
        refusal_listener(mosquitto_connack_string(rc));
    }
}

void MqttClient::on_disconnect(mosquitto*, void*, int) { connected = false; }

// The library owns the message and frees it after the callback, so the payload view must not be
// kept beyond receive.
void MqttClient::on_message(mosquitto*, void*, const mosquitto_message* message) {
    receive(message->topic, std::string_view(static_cast<const char*>(message->payload),
                                             static_cast<std::size_t>(message->payloadlen)));
}

// Payloads that are not UTF-8 are dropped unseen; those that are not JSON are echoed but reach no
// handler.
void MqttClient::receive(std::string topic, std::string_view payload) {
    if (utf8::first_invalid_byte(payload)) return;
    std::string echo;
    echo.reserve(payload.size() + topic.size() + 48);
    // A terminal would act on control characters, so they are escaped for it; a file or pipe gets
    // the bytes unchanged.
    if (console::is_terminal()) {
        echo.append("RECEIVED: ").append(escape_controls(payload, ControlEscapes::terminal));
        echo.append("\nTOPIC: ").append(escape_controls(topic, ControlEscapes::terminal));
    } else {
        echo.append("RECEIVED: ").append(payload).append("\nTOPIC: ").append(topic);
    }
    echo.append("\n").append(ECHO_RULE).append("\n");
    console::echo(echo);

    Value document;
    try {
        // The encoding argument relies on the UTF-8 check at the top.
        document = parse_document(payload, Encoding::valid_utf8);
    } catch (const PayloadError&) {
        return;
    }
    // Handlers get the JSON in compact form, not the text as received. The topic is moved away
    // here, so the echo has to come first.
    const MqttMessage message(std::move(topic), compact_json(document), &document);
    for (const MessageHandler& handler : handler_functions) {
        // Caught for each handler, so that one failure does not keep the message from the rest or
        // pass up through the C library. Handlers run on the network loop's thread, so a slow one
        // delays further traffic.
        try {
            handler(message);
        } catch (const std::exception& e) {
            console::print_line("A handler failed on the message on topic " + message.topic + ": " +
                                e.what());
        }
    }
}

}  // namespace pelworth
