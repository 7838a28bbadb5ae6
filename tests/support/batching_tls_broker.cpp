/*
 * Speaks just enough MQTT over TLS for one client to connect and subscribe, then pushes QoS 1
 * messages, several to a write. The constructor opens the listener and starts a thread that runs
 * the whole session. The destructor sets a flag that the accept loop and the final idle loop both
 * look at, and joins the thread before closing the listening socket that the thread uses.
 */
#include "support/batching_tls_broker.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/loopback_listener.h"

namespace pelworth::test_support {

namespace {

constexpr unsigned char CONNECT = 0x10;
constexpr unsigned char SUBSCRIBE = 0x80;

// Reads one packet; its first byte and body. False once the client goes.
bool read_packet(SSL* tls, unsigned char& header, std::string& body) {
    if (SSL_read(tls, &header, 1) != 1) return false;
    std::size_t remaining = 0;
    unsigned char digit = 0;
    // The length comes seven bits a byte, lowest group first, and a set top bit means another byte
    // follows: 0xC1 0x02 gives 65 + (2 << 7) = 321.
    for (int shift = 0; SSL_read(tls, &digit, 1) == 1; shift += 7) {
        remaining |= static_cast<std::size_t>(digit & 0x7F) << shift;
        if ((digit & 0x80) == 0) break;
    }
    body.assign(remaining, '\0');
    for (std::size_t got = 0; got < remaining;) {
        // SSL_read may return less than was asked for, so the loop goes on until the whole body is
        // in.
        const int read = SSL_read(tls, body.data() + got, static_cast<int>(remaining - got));
        if (read <= 0) return false;
        got += static_cast<std::size_t>(read);
    }
    return true;
}

std::string publish_packet(int id) {
    const std::string topic = "batch";
    std::string packet = "\x32";  // PUBLISH, QoS 1
    // The remaining length is 2 + 5 + 2 + 2 = 11 for the topic length, topic, packet id and
    // payload. It fits one byte because it is below 128.
    packet += static_cast<char>(2 + topic.size() + 2 + 2);
    packet += '\0';
    packet += static_cast<char>(topic.size());
    packet += topic;
    // The packet id goes high byte first: 300 becomes 0x01 0x2C.
    packet += static_cast<char>(id >> 8);
    packet += static_cast<char>(id & 0xFF);
    return packet + "{}";
}

}  // namespace

BatchingTlsBroker::BatchingTlsBroker(const std::filesystem::path& cert_file,
                                     const std::filesystem::path& key_file, int records,
                                     int per_record)
    : records_(records), per_record_(per_record) {
    const LoopbackListener listener = listen_on_loopback();
    listener_ = listener.socket;
    port_ = listener.port;
    // The paths are captured by value, since the thread may run on after the constructor's
    // arguments are gone. The listener is set before the thread that reads it starts.
    thread_ = std::thread([this, cert_file, key_file] { serve(cert_file, key_file); });
}

BatchingTlsBroker::~BatchingTlsBroker() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void BatchingTlsBroker::serve(const std::filesystem::path& cert_file,
                              const std::filesystem::path& key_file) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    SSL_CTX_use_certificate_chain_file(context.get(), cert_file.c_str());
    SSL_CTX_use_PrivateKey_file(context.get(), key_file.c_str(), SSL_FILETYPE_PEM);
    const int client = accept_one(listener_, stopping_);
    if (client < 0) return;
    const std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), &SSL_free);
    SSL_set_fd(tls.get(), client);
    unsigned char header = 0;
    std::string body;
    bool subscribed = false;
    const bool accepted = SSL_accept(tls.get()) == 1;
    while (accepted && !subscribed && read_packet(tls.get(), header, body)) {
        // The length is passed explicitly because the reply contains zero bytes.
        if ((header & 0xF0) == CONNECT) SSL_write(tls.get(), "\x20\x02\x00\x00", 4);
        if ((header & 0xF0) == SUBSCRIBE) {
            // The first two bytes of the subscription's body are its packet id, which the reply
            // must repeat; the last byte grants QoS 1.
            const std::string acknowledgement =
                std::string("\x90\x03", 2) + body.substr(0, 2) + '\x01';
            SSL_write(tls.get(), acknowledgement.data(), static_cast<int>(acknowledgement.size()));
            subscribed = true;
        }
    }
    for (int record = 0; subscribed && record < records_; ++record) {
        std::string batch;
        // Ids run on across records and start at 1, since MQTT does not allow 0: with three per
        // record, record 1 carries ids 4 to 6.
        for (int i = 0; i < per_record_; ++i) batch += publish_packet(record * per_record_ + i + 1);
        // One write makes one TLS record only up to 16384 bytes, which is 1260 of these 13-byte
        // messages.
        SSL_write(tls.get(), batch.data(), static_cast<int>(batch.size()));
    }
    // The client's acknowledgements are left unread: nothing more may reach it.
    while (!stopping_) {
        pollfd idle{client, 0, 0};
        poll(&idle, 1, 50);
    }
    ::close(client);
}

}  // namespace pelworth::test_support
