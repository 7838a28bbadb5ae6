/*
 * Runs the MQTT and REST clients against local servers with test certificates. A table pairs what
 * the listener presents with the client's settings, transport and host, and one parameterised test
 * checks either the connection or the reason given for the failure. The TlsClient tests share a
 * fixture that records heard topics under a mutex, and cover restarts, batched records and
 * reconnecting. The remaining tests check unusable settings files and an https server reached with
 * and without the CA file.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "core/broker/tls_settings.h"
#include "core/client/mqtt_client.h"
#include "core/common/error.h"
#include "core/rest/rest_client.h"
#include "support/batching_tls_broker.h"
#include "support/rest_call.h"
#include "support/stdout_capture.h"
#include "support/test_broker.h"
#include "support/test_certificates.h"
#include "support/wait.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

struct TlsCase {
    std::string name;
    // What the broker's listener presents.
    enum class Listener {
        tls_for_loopback,
        tls_for_other_host,
        tls_common_name_only,
        tls_dns_address_text,
        tls_dns_wildcard,
        tls_for_localhost,
        tls_expired,
        tls_requiring_certificate,
        plain
    } listener;
    enum class Client {
        trusting_ca,
        trusting_other_ca,
        system_store,
        with_certificate,
        with_encrypted_key
    } client;
    Transport transport;
    bool connects;
    std::string reason;  // part of the line printed for a failed attempt
    std::string host = "127.0.0.1";
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

// The test broker listens on 127.0.0.1 alone.
bool localhost_is_ipv4_loopback_first() {
    addrinfo* found = nullptr;
    const addrinfo wanted{.ai_flags = 0, .ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM};
    if (getaddrinfo("localhost", nullptr, &wanted, &found) != 0) return false;
    // Only the first address counts. The family is checked before the cast, since an IPv6 entry
    // has another layout, and htonl() puts the constant in network byte order, in which sin_addr
    // is stored.
    const bool first = found->ai_family == AF_INET &&
                       reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr ==
                           htonl(INADDR_LOOPBACK);
    freeaddrinfo(found);
    return first;
}

class Tls : public ::testing::TestWithParam<TlsCase> {
  protected:
    // Starts from the server certificate and swaps it for the listeners in the map. Of the TLS
    // listeners, tls_for_loopback and tls_requiring_certificate are not in the map: they keep that
    // certificate and differ only in the last member of Tls.
    std::unique_ptr<TestBroker> broker_for(TlsCase::Listener listener) const {
        using L = TlsCase::Listener;
        if (listener == L::plain) return std::make_unique<TestBroker>();
        TestBroker::Tls tls{certificates.ca(), certificates.server_cert(),
                            certificates.server_key(), listener == L::tls_requiring_certificate};
        const std::map<L, std::filesystem::path> presented = {
            {L::tls_for_other_host, certificates.other_host_cert()},
            {L::tls_common_name_only, certificates.common_name_only_cert()},
            {L::tls_dns_address_text, certificates.dns_address_text_cert()},
            {L::tls_dns_wildcard, certificates.dns_wildcard_cert()},
            {L::tls_for_localhost, certificates.localhost_cert()},
            {L::tls_expired, certificates.expired_cert()}};
        if (const auto other = presented.find(listener); other != presented.end()) {
            tls.cert_file = other->second;
            // The key is looked for beside the certificate, under the same name with the extension
            // .key, so a certificate added to the map needs its key stored that way.
            tls.key_file = std::filesystem::path(other->second).replace_extension(".key");
        }
        return std::make_unique<TestBroker>(TestBroker::Login{}, 0, tls);
    }

    TlsSettings settings_for(TlsCase::Client client) const {
        using C = TlsCase::Client;
        const std::string ca = certificates.ca().string();
        switch (client) {
            case C::trusting_ca:
                return load_tls_settings(ca, {}, {}, {});
            case C::trusting_other_ca:
                return load_tls_settings(certificates.other_ca().string(), {}, {}, {});
            case C::system_store:
                return load_tls_settings({}, {}, {}, {});
            case C::with_certificate:
                return load_tls_settings(ca, certificates.client_cert().string(),
                                         certificates.client_key().string(), {});
            case C::with_encrypted_key:
                return load_tls_settings(
                    ca, certificates.client_cert().string(),
                    certificates.encrypted_client_key().string(),
                    [](const std::string&) { return TestCertificates::KEY_PASSPHRASE; });
        }
        return {};
    }

    TestCertificates certificates;
};

TEST_P(Tls, VerifiesTheBrokerAndReportsWhyAnAttemptFailed) {
    const TlsCase& c = GetParam();
    // Where localhost leads to ::1 first, the attempt could fail because nobody listens there,
    // which says nothing about the certificate.
    if (c.host == "localhost" && !localhost_is_ipv4_loopback_first())
        GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 first here";
    const auto broker = broker_for(c.listener);
    StandardOutput out;
    // Declared after the broker and the output, so it is destroyed before both.
    MqttClient client(out, settings_for(c.client));
    std::optional<std::string> failure;
    try {
        client.connect_to_broker(c.host, std::to_string(broker->port()), std::nullopt, std::nullopt,
                                 c.transport);
    } catch (const ConnectionError& e) {
        failure = e.what();
    }
    EXPECT_EQ(!failure, c.connects) << failure.value_or("");
    if (c.connects) {
        EXPECT_TRUE(wait_until([&] { return client.connected(); }));
    } else {
        EXPECT_FALSE(client.connected());
        EXPECT_TRUE(failure->starts_with("Cannot connect to the broker at " + c.host + ":"))
            << *failure;
        EXPECT_NE(failure->find(c.reason), std::string::npos) << *failure;
    }
}

using L = TlsCase::Listener;
using C = TlsCase::Client;
const std::string NOT_TRUSTED = "the broker's certificate is not trusted";
// Has the default host written into it, so a case with another host spells out its own text, as
// host_name_not_in_the_certificate does.
const std::string NOT_NAMED = "the broker's certificate does not name 127.0.0.1";
// Most failing rows are small changes to "verified": "expired", for example, keeps its client and
// transport and changes only the listener. The function at the end makes the row's name the last
// part of the test name, so GoogleTest needs the names to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tls,
    ::testing::Values(TlsCase{"verified", L::tls_for_loopback, C::trusting_ca, Transport::tls, true,
                              ""},
                      TlsCase{"untrusted_ca", L::tls_for_loopback, C::trusting_other_ca,
                              Transport::tls, false, NOT_TRUSTED},
                      TlsCase{"system_store_does_not_know_the_test_ca", L::tls_for_loopback,
                              C::system_store, Transport::tls, false, NOT_TRUSTED},
                      TlsCase{"certificate_for_another_host", L::tls_for_other_host, C::trusting_ca,
                              Transport::tls, false, NOT_NAMED},
                      // An IP address is matched against the certificate's IP entries alone.
                      TlsCase{"address_as_common_name_only", L::tls_common_name_only,
                              C::trusting_ca, Transport::tls, false, NOT_NAMED},
                      TlsCase{"address_as_a_dns_name", L::tls_dns_address_text, C::trusting_ca,
                              Transport::tls, false, NOT_NAMED},
                      TlsCase{"dns_wildcard_over_the_address", L::tls_dns_wildcard, C::trusting_ca,
                              Transport::tls, false, NOT_NAMED},
                      TlsCase{"host_name_in_a_dns_entry", L::tls_for_localhost, C::trusting_ca,
                              Transport::tls, true, "", "localhost"},
                      TlsCase{"host_name_not_in_the_certificate", L::tls_for_loopback,
                              C::trusting_ca, Transport::tls, false,
                              "the broker's certificate does not name localhost", "localhost"},
                      TlsCase{"expired", L::tls_expired, C::trusting_ca, Transport::tls, false,
                              "expired on 2020-01-02 00:00:00 UTC"},
                      TlsCase{"mutual_without_client_certificate", L::tls_requiring_certificate,
                              C::trusting_ca, Transport::tls, false,
                              "the broker asked for a client certificate and none was given"},
                      TlsCase{"mutual_with_client_certificate", L::tls_requiring_certificate,
                              C::with_certificate, Transport::tls, true, ""},
                      TlsCase{"mutual_with_encrypted_key", L::tls_requiring_certificate,
                              C::with_encrypted_key, Transport::tls, true, ""},
                      TlsCase{"plain_client_on_the_tls_port", L::tls_for_loopback, C::trusting_ca,
                              Transport::plain, false, ""},
                      TlsCase{"tls_client_on_the_plain_port", L::plain, C::trusting_ca,
                              Transport::tls, false, ""}),
    [](const auto& info) { return info.param.name; });

// A client that trusts the test CA and keeps the topics it hears, and the test CA's broker. The
// client's echoes go nowhere: a capture would hold a restarted broker's output too.
class TlsClient : public ::testing::Test {
  protected:
    TlsClient() {
        client.add_handler([this](const MqttMessage& message) {
            std::lock_guard lock(mutex);
            heard.push_back(message.topic);
        });
    }
    TestBroker::Tls broker_tls() const {
        return {certificates.ca(), certificates.server_cert(), certificates.server_key()};
    }
    void connect(int port) {
        client.connect_to_broker("127.0.0.1", std::to_string(port), std::nullopt, std::nullopt,
                                 Transport::tls);
    }
    // Returns a copy made under the lock, so callers can count it while further messages arrive.
    std::vector<std::string> heard_topics() {
        std::lock_guard lock(mutex);
        return heard;
    }

    class Quiet : public Console {
        void write(std::string_view) override {}
    };
    TestCertificates certificates;
    Quiet quiet;
    std::mutex mutex;
    std::vector<std::string> heard;
    // Has to stay the last member: it is built from quiet and certificates, and is destroyed
    // before the mutex and the list that its handler uses.
    MqttClient client{quiet, load_tls_settings(certificates.ca().string(), {}, {}, {})};
};

// A TLS connection comes back by itself after the broker restarts, handshake and subscription
// included: the client hears its own message again.
TEST_F(TlsClient, ABrokerRestartIsSurvived) {
    TestBroker broker(TestBroker::Login{}, 0, broker_tls());
    connect(broker.port());
    // The topics differ by round, so a late copy of the first round's message cannot pass for the
    // second. connect() is called once, before the loop, so the second round depends on the
    // client's own reconnect.
    for (const std::string topic : {"before/restart", "after/restart"}) {
        ASSERT_TRUE(wait_until([&] { return client.connected(); }));
        // The subscription may still be on its way: sent again until the message comes back.
        ASSERT_TRUE(wait_until([&] {
            client.publisher().publish({.topic = topic, .payload = "{}"});
            // Each attempt waits up to 200 ms for the echo. A topic sent several times may be
            // heard several times, so one or more is enough.
            return wait_until([&] { return std::ranges::count(heard_topics(), topic) > 0; },
                              std::chrono::milliseconds(200));
        }));
        if (topic == "before/restart") {
            broker.stop();
            // The loss has to be seen before the broker starts again, or the next round could take
            // the old connection for the new one.
            ASSERT_TRUE(wait_until([&] { return !client.connected(); }));
            broker.start();
        }
    }
}

// Many messages in one TLS record wait in the TLS library, where a wait on the socket does not
// see them: each is read at once all the same.
TEST_F(TlsClient, MessagesSharingATlsRecordAreReadWithoutWaiting) {
    constexpr int RECORDS = 6;
    constexpr int PER_RECORD = 100;
    BatchingTlsBroker broker(certificates.server_cert(), certificates.server_key(), RECORDS,
                             PER_RECORD);
    connect(broker.port());
    // 6 records of 100 messages make 600 topics. Messages left in the TLS library until the socket
    // stirs again would keep the count below that; a failure prints how many came.
    EXPECT_TRUE(wait_until([&] {
        return heard_topics().size() == std::size_t{RECORDS * PER_RECORD};
    })) << heard_topics().size();
}

// A reconnect that finds no broker fails in the TLS handshake, whose library takes the dead
// socket for one that is not ready yet: it is given up and tried again, not waited on for ever.
TEST_F(TlsClient, AReconnectWhileTheBrokerIsDownIsTriedAgain) {
    TestBroker broker(TestBroker::Login{}, 0, broker_tls());
    connect(broker.port());
    ASSERT_TRUE(client.connected());
    broker.stop();
    ASSERT_TRUE(wait_until([&] { return !client.connected(); }));
    // Down long enough for an attempt or two; on a slower machine fewer, which only tests less.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(2 * BrokerConnection::RECONNECT_DELAY_MS + 500));
    // connect() is not called again, so only the client's own retry can pass the next check; a
    // client stuck in an earlier handshake would run into the time limit of wait_until().
    broker.start();
    EXPECT_TRUE(wait_until([&] { return client.connected(); }));
}

// The files are checked before anything connects; each failure names the file and the reason.
TEST(Tls, UnusableSettingsFilesAreRejectedWithTheirName) {
    TestCertificates certificates;
    const std::string ca = certificates.ca().string();
    const std::string cert = certificates.client_cert().string();
    const std::string key = certificates.client_key().string();
    const std::string missing = "/nonexistent/ca.pem";
    const std::string folder = certificates.ca().parent_path().string();
    // An empty optional stands for an option that was not given. The message is the start of the
    // expected error; what follows it is left open, as the loop compares with starts_with().
    struct Case {
        std::optional<std::string> ca, cert, key;
        std::string message;
    };
    // The key given as CA file is readable but holds no certificate, and the server key is a
    // usable key that belongs to another certificate. /dev/zero never ends, so reading it to the
    // end would never return. The last row passes no callback for the passphrase.
    const Case cases[] = {
        {missing, {}, {}, "--cafile " + missing + ": cannot be read: No such file or directory"},
        {key, {}, {}, "--cafile " + key + ": no certificate"},
        {folder, {}, {}, "--cafile " + folder + ": cannot be read: it is a folder, not a file"},
        {"/dev/zero", {}, {}, "--cafile /dev/zero: cannot be read: it is not a regular file"},
        {ca, cert, {}, "--cert " + cert + ": needs its key (--key)"},
        {ca, cert, certificates.server_key().string(),
         "--key " + certificates.server_key().string() + ": does not match the certificate " +
             cert},
        {ca, cert, certificates.encrypted_client_key().string(),
         "--key " + certificates.encrypted_client_key().string() + ": the key is encrypted"},
    };
    for (const Case& c : cases) {
        try {
            load_tls_settings(c.ca, c.cert, c.key, {});
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const ConfigError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
        }
    }
    // With no callback the passphrase comes from this variable. It is set only after the table,
    // whose last row expects the encrypted key to be refused for want of one. The 1 lets setenv()
    // replace a value already there, which the second call needs.
    setenv("PELWORTH_KEY_PASSPHRASE", TestCertificates::KEY_PASSPHRASE, 1);
    EXPECT_EQ(load_tls_settings(ca, cert, certificates.encrypted_client_key().string(), {})
                  .key_passphrase,
              TestCertificates::KEY_PASSPHRASE);
    setenv("PELWORTH_KEY_PASSPHRASE", "wrong", 1);
    EXPECT_THROW(load_tls_settings(ca, cert, certificates.encrypted_client_key().string(), {}),
                 ConfigError);
    // The environment belongs to the whole process, so a wrong passphrase left here would reach
    // the tests that run later.
    unsetenv("PELWORTH_KEY_PASSPHRASE");
}

// An https server whose certificate is trusted only through the CA file.
TEST(Tls, AnHttpsRestServerIsTrustedThroughTheCaFile) {
    TestCertificates certificates;
    httplib::SSLServer server(certificates.server_cert().c_str(),
                              certificates.server_key().c_str());
    server.Get("/devices", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"ok": true})", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until the server stops, so it gets a thread of its own, and the
    // loop below holds the requests back until the server runs.
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string base_url = "https://127.0.0.1:" + std::to_string(port) + "/";
    StdoutCapture capture;
    StandardOutput out;
    // Has no CA file, so the test CA is unknown to it and the request fails. The second client
    // differs only in that file, which shows that the file makes the certificate trusted.
    RestClient system_store(out);
    system_store.set_base_url(base_url);
    EXPECT_THROW(send(system_store, "GET", "devices"), RequestError);
    RestClient trusting(out, certificates.ca().string());
    trusting.set_base_url(base_url);
    const Response response = send(trusting, "GET", "devices");
    EXPECT_EQ(response.status_code, 200);
    EXPECT_EQ(response.body, R"({"ok": true})");
    // stop() makes listen_after_bind() return, and without that join() would wait for ever. The
    // thread has to be joined, since destroying a joinable std::thread ends the program.
    server.stop();
    serving.join();
}

}  // namespace
