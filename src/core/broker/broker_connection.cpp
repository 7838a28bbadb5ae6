#include "core/broker/broker_connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/broker/broker_address.h"
#include "core/broker/library_properties.h"
#include "core/broker/tls_identity.h"
#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/common/thread_name.h"
#include "core/payload/utf8.h"

namespace pelworth {

const std::string BrokerConnection::SUBSCRIPTION_TOPIC = "#";

namespace {

constexpr int SUBSCRIPTION_QOS = 1;
constexpr int POLL_MS = 100;

std::string library_error_text(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

bool is_cancelled(const std::atomic<bool>* cancelled) { return cancelled != nullptr && *cancelled; }

BrokerConnection& client_of(void* self) { return *static_cast<BrokerConnection*>(self); }

// The broker's reason, and with MQTT 5 its own words when it gives any.
std::string refusal_text_v5(int rc, const mqtt5__property* properties) {
    std::string text = mosquitto_reason_string(rc);
    char* reason = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_REASON_STRING, &reason, false)) {
        text.append(": ").append(reason);
        std::free(reason);
    }
    return text;
}

// The library is made ready once per process, before the first client exists.
const bool library_ready = mosquitto_lib_init() == MOSQ_ERR_SUCCESS;

}  // namespace

BrokerSettings::~BrokerSettings() {
    if (PASSWORD) wipe(*PASSWORD);
}

std::string BrokerSettings::address() const {
    return BrokerAddress{TRANSPORT == Transport::tls, BROKER_IP, std::to_string(BROKER_PORT)}
        .text();
}

std::optional<MqttVersion> mqtt_version_named(std::string_view name) {
    if (name == "3.1.1") return MqttVersion::v3_1_1;
    if (name == "5") return MqttVersion::v5;
    return std::nullopt;
}

BrokerConnection::BrokerConnection(TlsSettings tls, Receiver on_message, MqttVersion version)
    : tls_(std::move(tls)), on_message_(std::move(on_message)), version_(version) {}

BrokerConnection::~BrokerConnection() { stop(); }

void BrokerConnection::set_refusal_listener(std::function<void(const std::string&)> listener) {
    refusal_listener_ = std::move(listener);
}

void BrokerConnection::set_acknowledgement_listener(AcknowledgementListener listener) {
    acknowledgement_listener_ = std::move(listener);
}

int BrokerConnection::send(const Publication& message) {
    // A connect or a stop in progress holds the lock: the message would have no connection.
    std::unique_lock lock(lifecycle_, std::try_to_lock);
    if (!lock.owns_lock() || client_ == nullptr || !connected_)
        throw ConnectionError("Not connected");
    // The library would cut a topic at a NUL and refuse the rest in words that name no cause.
    if (const auto why = why_topic_cannot_be_published(message.topic))
        throw ConnectionError("The message cannot be sent: " + *why);
    if (version_ != MqttVersion::v5 && !message.properties.empty())
        throw ConnectionError("MQTT 5 properties need --mqtt-version 5");
    // A broker drops such a message, at QoS 0 without a word.
    if (message.properties.payload_format == 1 && utf8::first_invalid_byte(message.payload))
        throw ConnectionError("The payload is not UTF-8, which payload format 1 says it is");
    const LibraryProperties properties = library_properties(message.properties);
    int id = 0;
    const int rc = mosquitto_publish_v5(
        client_, &id, message.topic.c_str(), static_cast<int>(message.payload.size()),
        message.payload.data(), message.delivery.qos, message.delivery.retain, properties.get());
    if (rc == MOSQ_ERR_NO_CONN) throw ConnectionError("Not connected");
    if (rc != MOSQ_ERR_SUCCESS)
        throw ConnectionError("The message cannot be sent: " + library_error_text(rc));
    pump_.wake();
    return id;
}

void BrokerConnection::configure(TlsSettings tls, MqttVersion version, SessionOptions session) {
    std::lock_guard lock(lifecycle_);
    stop_network_loop();
    std::lock_guard settings_lock(settings_mutex_);
    tls_ = std::move(tls);
    version_ = version;
    session_ = std::move(session);
}

TlsSettings BrokerConnection::tls() const {
    std::lock_guard lock(settings_mutex_);
    return tls_;
}

SessionOptions BrokerConnection::session() const {
    std::lock_guard lock(settings_mutex_);
    return session_;
}

BrokerSettings BrokerConnection::settings() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

long long BrokerConnection::port_number(const std::string& text) {
    const auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    const bool plus = begin < end && text[begin] == '+';
    if (plus) ++begin;
    long long port = 0;
    const auto result = std::from_chars(text.data() + begin, text.data() + end, port);
    if (begin == end || result.ptr != text.data() + end || (plus && text[begin] == '-') ||
        (result.ec != std::errc{} && result.ec != std::errc::result_out_of_range))
        throw PortError("The port is not a number: '" + text + "'");
    // A number past the 64-bit range is still a number: it fails in the connect, like 70000.
    if (result.ec == std::errc::result_out_of_range)
        return text[begin] == '-' ? std::numeric_limits<long long>::min()
                                  : std::numeric_limits<long long>::max();
    return port;
}

void BrokerConnection::connect_to_broker(const std::string& ip, const std::string& port,
                                         const std::optional<std::string>& username,
                                         const std::optional<std::string>& password,
                                         Transport transport, const std::atomic<bool>* cancelled) {
    if (password && !password->empty()) keep_out_of_core_dumps();
    {
        std::lock_guard lock(settings_mutex_);
        settings_.BROKER_IP = ip;
        settings_.BROKER_PORT = port_number(port);
        settings_.USERNAME = username;
        if (settings_.PASSWORD) wipe(*settings_.PASSWORD);
        settings_.PASSWORD = password;
        settings_.TRANSPORT = transport;
    }
    std::lock_guard lock(lifecycle_);
    stop_network_loop();
    run(cancelled);
}

void BrokerConnection::stop() {
    std::lock_guard lock(lifecycle_);
    stop_network_loop();
}

void BrokerConnection::run(const std::atomic<bool>* cancelled) {
    BrokerSettings current = settings();
    if (is_cancelled(cancelled)) throw ConnectionError("the attempt was cancelled");
    connect(current, cancelled);
    // From now on messages are sent from other threads while the network thread runs the loop.
    // Not before: the first CONNECT is written at once, so that a TLS failure is read before a
    // broker that hangs up can reset the connection.
    mosquitto_threaded_set(client_, true);
    stopping_ = false;
    network_thread_ = std::thread([this] { network_loop(); });
}

void BrokerConnection::connect(const BrokerSettings& settings, const std::atomic<bool>* cancelled) {
    create_client();
    accepted_ = false;
    refused_ = false;
    refusal_delay_ms_ = RECONNECT_DELAY_MS;
    if (settings.USERNAME && !settings.USERNAME->empty())
        mosquitto_username_pw_set(client_, settings.USERNAME->c_str(),
                                  settings.PASSWORD ? settings.PASSWORD->c_str() : nullptr);
    const long long port = settings.BROKER_PORT;
    const std::string where =
        "Cannot connect to the broker at " + settings.BROKER_IP + ":" + std::to_string(port) + ": ";
    // What the library logs while the attempt runs on this thread says why it failed. TLS
    // failures come from this thread's OpenSSL error queue: nothing older may stand in it.
    acknowledged_ = false;
    last_library_error_.clear();
    ERR_clear_error();
    mosquitto_log_callback_set(client_, &BrokerConnection::on_log);
    try {
        if (port < 1 || port > 65535) throw ConnectionError("the port is outside 1 to 65535");
        if (settings.TRANSPORT == Transport::tls) use_tls(settings.BROKER_IP);
        // On loopback the handshake may fail inside the connect call itself.
        const int rc = mosquitto_connect_async(client_, settings.BROKER_IP.c_str(),
                                               static_cast<int>(port), session_.keepalive_seconds);
        if (rc != MOSQ_ERR_SUCCESS) throw ConnectionError(attempt_failure(rc));
        await_socket(cancelled);
        await_acknowledgement(cancelled);
    } catch (const ConnectionError& e) {
        mosquitto_log_callback_set(client_, nullptr);
        throw ConnectionError(where + e.what());
    }
    mosquitto_log_callback_set(client_, nullptr);
}

void BrokerConnection::create_client() {
    if (!library_ready) throw ConnectionError("The MQTT library could not be started");
    tls_identity_.reset();
    const auto& id = session_.client_id;
    if (!session_.clean_session && (!id || id->empty()))
        throw ConnectionError("A kept session needs a client id");
    client_ =
        mosquitto_new(id && !id->empty() ? id->c_str() : nullptr, session_.clean_session, this);
    if (client_ == nullptr)
        throw ConnectionError("Cannot create an MQTT client: " +
                              library_error_text(MOSQ_ERR_ERRNO));
    if (session_.will) set_will(*session_.will);
    if (version_ == MqttVersion::v5)
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (no_delay_) mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_v5_callback_set(client_, &BrokerConnection::on_message);
    mosquitto_connect_v5_callback_set(client_, &BrokerConnection::on_connect);
    mosquitto_disconnect_callback_set(client_, &BrokerConnection::on_disconnect);
    mosquitto_publish_v5_callback_set(client_, &BrokerConnection::on_publish);
}

void BrokerConnection::set_will(const LastWill& will) {
    if (const auto why = why_topic_cannot_be_published(will.topic))
        throw ConnectionError("The last will cannot be used: " + *why);
    const int rc =
        mosquitto_will_set(client_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                           will.payload.data(), will.qos, will.retain);
    if (rc != MOSQ_ERR_SUCCESS)
        throw ConnectionError("The last will cannot be used: " + library_error_text(rc));
}

// The certificate is always verified, host name or address included; without a CA file against
// the system's trust store. Our context checks the name, so the library's own check is off.
void BrokerConnection::use_tls(const std::string& host) {
    tls_identity_ = std::make_unique<TlsIdentity>(host);
    mosquitto_void_option(client_, MOSQ_OPT_SSL_CTX, tls_identity_->context());
    mosquitto_int_option(client_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 1);
    mosquitto_tls_insecure_set(client_, true);
    const char* ca_file = tls_.ca_file ? tls_.ca_file->c_str() : nullptr;
    const char* ca_path = tls_.ca_file ? nullptr : X509_get_default_cert_dir();
    mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, tls_.ca_file ? 0 : 1);
    const int rc = mosquitto_tls_set(
        client_, ca_file, ca_path, tls_.cert_file ? tls_.cert_file->c_str() : nullptr,
        tls_.key_file ? tls_.key_file->c_str() : nullptr, &BrokerConnection::give_key_passphrase);
    if (rc != MOSQ_ERR_SUCCESS) throw ConnectionError("cannot use TLS: " + library_error_text(rc));
}

int BrokerConnection::give_key_passphrase(char* buffer, int size, int, void* client) {
    const std::string& passphrase =
        client_of(mosquitto_userdata(static_cast<mosquitto*>(client))).tls_.key_passphrase;
    const int length =
        static_cast<int>(std::min<std::size_t>(passphrase.size(), static_cast<std::size_t>(size)));
    std::memcpy(buffer, passphrase.data(), static_cast<std::size_t>(length));
    return length;
}

// Waits for a non-blocking connect to finish, so that a host that never answers costs the
// attempt a bounded time rather than the system's TCP timeout.
void BrokerConnection::await_socket(const std::atomic<bool>* cancelled) {
    pollfd watched{mosquitto_socket(client_), POLLOUT, 0};
    int ready = 0;
    for (int waited = 0; ready == 0 && waited < CONNECT_TIMEOUT_SECONDS * 1000; waited += POLL_MS) {
        if (is_cancelled(cancelled)) throw ConnectionError("the attempt was cancelled");
        do {
            ready = poll(&watched, 1, POLL_MS);
        } while (ready < 0 && errno == EINTR);
    }
    if (ready == 0)
        throw ConnectionError("no answer within " + std::to_string(CONNECT_TIMEOUT_SECONDS) +
                              " seconds");
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0)
        error = errno;
    else
        getsockopt(watched.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) throw ConnectionError(std::strerror(error));
}

// Runs the handshake on the connecting thread until the broker has answered the CONNECT, so
// that a TLS failure or a listener that speaks something else fails the attempt with its reason.
void BrokerConnection::await_acknowledgement(const std::atomic<bool>* cancelled) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(CONNECT_TIMEOUT_SECONDS);
    int rc = MOSQ_ERR_SUCCESS;
    while (!acknowledged_ && rc == MOSQ_ERR_SUCCESS && !is_cancelled(cancelled) &&
           std::chrono::steady_clock::now() < deadline)
        rc = pump_.turn(client_, POLL_MS);
    if (acknowledged_) return;
    if (is_cancelled(cancelled)) throw ConnectionError("the attempt was cancelled");
    if (rc != MOSQ_ERR_SUCCESS) throw ConnectionError(attempt_failure(rc));
    throw ConnectionError("no answer from the broker within " +
                          std::to_string(CONNECT_TIMEOUT_SECONDS) + " seconds");
}

// The library's words for a TLS failure ("A TLS error occurred.", "Protocol error") do not say
// what to mend; the certificate check and the broker's alert do.
std::string BrokerConnection::attempt_failure(int rc) const {
    if (tls_identity_ && !tls_identity_->refusal().empty()) return tls_identity_->refusal();
    if (tls_identity_ && tls_identity_->certificate_asked_for())
        return "the broker asked for a client certificate and none was given (--cert and --key)";
    if (!last_library_error_.empty()) return last_library_error_;
    return library_error_text(rc);
}

void BrokerConnection::on_log(mosquitto*, void* self, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) == 0) return;
    std::string& errors = client_of(self).last_library_error_;
    errors.append(errors.empty() ? "" : "; ").append(text);
}

// libmosquitto's own loop thread gives up for good after a protocol or TLS error; this one keeps
// trying, whatever ended the connection, until it is stopped. A refusal is the broker's answer,
// not a fault: a login refused from the start is not tried again (operators lock accounts that
// hammer them), and one refused after an accepted connection is tried again ever more slowly.
void BrokerConnection::network_loop() {
    name_this_thread("mqtt-network");
    while (!stopping_) {
        if (pump_.serve(client_, connected_, POLL_MS) == MOSQ_ERR_SUCCESS) continue;
        connected_ = false;
        if (refused_ && login_refused_ && !accepted_) return;
        int delay_ms = RECONNECT_DELAY_MS;
        if (refused_) {
            delay_ms = refusal_delay_ms_;
            refusal_delay_ms_ = std::min(2 * refusal_delay_ms_, MAX_REFUSAL_DELAY_MS);
        }
        for (int waited = 0; waited < delay_ms && !stopping_; waited += POLL_MS)
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
        refused_ = false;
        if (!stopping_) mosquitto_reconnect_async(client_);
    }
}

void BrokerConnection::stop_network_loop() {
    stopping_ = true;
    // Rather than wait for the network thread's poll to time out.
    pump_.wake();
    if (network_thread_.joinable()) network_thread_.join();
    if (client_ != nullptr) mosquitto_destroy(client_);
    client_ = nullptr;
    connected_ = false;
}

void BrokerConnection::subscribe(const std::string& topic) {
    mosquitto_subscribe(client_, nullptr, topic.c_str(), SUBSCRIPTION_QOS);
}

void BrokerConnection::on_connect(mosquitto*, void* self, int rc, int,
                                  const mqtt5__property* properties) {
    BrokerConnection& client = client_of(self);
    const bool v5 = client.version_ == MqttVersion::v5;
    client.acknowledged_ = true;
    client.connected_ = rc == 0;
    client.refused_ = rc != 0;
    // "Server unavailable" (and with MQTT 5 "busy") asks to come back later; the other refusals
    // stand until the user changes something.
    const bool come_back_later = v5 ? rc == MQTT_RC_SERVER_UNAVAILABLE || rc == MQTT_RC_SERVER_BUSY
                                    : rc == CONNACK_REFUSED_SERVER_UNAVAILABLE;
    client.login_refused_ = rc != 0 && !come_back_later;
    if (rc == 0) {
        client.accepted_ = true;
        client.refusal_delay_ms_ = RECONNECT_DELAY_MS;
        // Once per accepted connection, reconnects included: a clean session has no subscription,
        // and each SUBSCRIBE makes the broker send every retained message again.
        if (!client.send_only_) client.subscribe(SUBSCRIPTION_TOPIC);
    } else if (client.refusal_listener_) {
        client.refusal_listener_(v5 ? refusal_text_v5(rc, properties)
                                    : mosquitto_connack_string(rc));
    }
}

void BrokerConnection::on_disconnect(mosquitto*, void* self, int) {
    client_of(self).connected_ = false;
}

void BrokerConnection::on_message(mosquitto*, void* self, const mosquitto_message* message,
                                  const mqtt5__property* properties) {
    client_of(self).pump_.count_delivery();
    client_of(self).on_message_(message->topic,
                                std::string_view(static_cast<const char*>(message->payload),
                                                 static_cast<std::size_t>(message->payloadlen)),
                                Delivery{.qos = message->qos, .retain = message->retain},
                                properties_of(properties));
}

void BrokerConnection::on_publish(mosquitto*, void* self, int message_id, int reason_code,
                                  const mqtt5__property*) {
    const BrokerConnection& client = client_of(self);
    if (client.acknowledgement_listener_) client.acknowledgement_listener_(message_id, reason_code);
}

}  // namespace pelworth
