#pragma once

#include <filesystem>

namespace pelworth::test_support {

// A certificate authority of the test's own and the certificates it signs, made with the
// `openssl` command in a temporary folder: a server certificate for 127.0.0.1, others that name
// other hosts or have expired, a client certificate with its key in the clear and encrypted, and a
// second, unrelated CA.
class TestCertificates {
  public:
    static constexpr const char* KEY_PASSPHRASE = "correct horse";

    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    std::filesystem::path ca() const { return folder_ / "ca.pem"; }
    std::filesystem::path other_ca() const { return folder_ / "other-ca.pem"; }
    std::filesystem::path server_cert() const { return folder_ / "server.pem"; }
    std::filesystem::path server_key() const { return folder_ / "server.key"; }
    std::filesystem::path other_host_cert() const { return folder_ / "other-host.pem"; }
    std::filesystem::path other_host_key() const { return folder_ / "other-host.key"; }
    // Server certificates that do not name 127.0.0.1 as an IP address must be read: a common name
    // alone, the address written as a DNS name, a DNS wildcard that covers it as text. Their keys
    // are beside them, with ".key" for ".pem".
    std::filesystem::path common_name_only_cert() const { return folder_ / "common-name-only.pem"; }
    std::filesystem::path dns_address_text_cert() const { return folder_ / "dns-address-text.pem"; }
    std::filesystem::path dns_wildcard_cert() const { return folder_ / "dns-wildcard.pem"; }
    // For the host name localhost.
    std::filesystem::path localhost_cert() const { return folder_ / "localhost.pem"; }
    // For 127.0.0.1, valid for one day in 2020.
    std::filesystem::path expired_cert() const { return folder_ / "expired.pem"; }
    std::filesystem::path client_cert() const { return folder_ / "client.pem"; }
    std::filesystem::path client_key() const { return folder_ / "client.key"; }
    std::filesystem::path encrypted_client_key() const { return folder_ / "client-encrypted.key"; }

  private:
    std::filesystem::path folder_;
};

}  // namespace pelworth::test_support
