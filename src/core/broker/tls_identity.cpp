#include "core/broker/tls_identity.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "core/common/error.h"

namespace pelworth {

namespace {

bool is_ip_address(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string utc_text(const ASN1_TIME* time) {
    std::tm utc{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &utc) != 1) return "an unreadable date";
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc));
}

std::string subject_of(X509* certificate) {
    if (certificate == nullptr) return "the broker's certificate";
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
    return std::string("the certificate ") + name;
}

// Why OpenSSL refused a chain, in the words a tester needs to mend it.
std::string describe(int error, X509* certificate, const std::string& host) {
    switch (error) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "the broker's certificate does not name " + host;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return subject_of(certificate) + " expired on " +
                   utc_text(certificate ? X509_get0_notAfter(certificate) : nullptr);
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return subject_of(certificate) + " is not valid before " +
                   utc_text(certificate ? X509_get0_notBefore(certificate) : nullptr);
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return "the broker's certificate is not trusted (" +
                   std::string(X509_verify_cert_error_string(error)) +
                   "): give the CA that signed it with --cafile";
        default:
            return "the broker's certificate was refused: " +
                   std::string(X509_verify_cert_error_string(error));
    }
}

}  // namespace

void TlsIdentity::FreeContext::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }

TlsIdentity::TlsIdentity(const std::string& host)
    : context_(SSL_CTX_new(TLS_client_method())), host_(host) {
    if (!context_) throw ConnectionError("cannot use TLS: OpenSSL made no context");
    X509_VERIFY_PARAM* wanted = SSL_CTX_get0_param(context_.get());
    const int named =
        is_ip_address(host)
            ? X509_VERIFY_PARAM_set1_ip_asc(wanted, host.c_str())
            : (X509_VERIFY_PARAM_set_hostflags(wanted, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS),
               X509_VERIFY_PARAM_set1_host(wanted, host.c_str(), host.size()));
    if (named != 1) throw ConnectionError("cannot use TLS: '" + host + "' cannot be checked");
    SSL_CTX_set_cert_verify_callback(context_.get(), &TlsIdentity::verify, this);
    SSL_CTX_set_app_data(context_.get(), this);
    SSL_CTX_set_client_cert_cb(context_.get(), &TlsIdentity::no_client_certificate);
}

// Called only when the broker asks for a certificate and the connection has none. Under TLS 1.3
// the broker's refusal comes after the handshake, and the library then reports it now as a TLS
// error, now as a protocol error.
int TlsIdentity::no_client_certificate(ssl_st* ssl, x509_st**, evp_pkey_st**) {
    static_cast<TlsIdentity*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))->certificate_asked_for_ =
        true;
    return 0;
}

TlsIdentity::~TlsIdentity() = default;

// Runs OpenSSL's own verification, host or address included, and keeps why it failed while the
// failing certificate is at hand. The library's per-certificate callback adds nothing once the
// name is ours to check, and it refuses chains it did not start itself.
int TlsIdentity::verify(x509_store_ctx_st* store, void* self) {
    X509_STORE_CTX_set_verify_cb(store, [](int verified, X509_STORE_CTX*) { return verified; });
    const int verified = X509_verify_cert(store);
    if (verified <= 0) {
        auto& identity = *static_cast<TlsIdentity*>(self);
        identity.refusal_ = describe(X509_STORE_CTX_get_error(store),
                                     X509_STORE_CTX_get_current_cert(store), identity.host_);
    }
    return verified > 0 ? 1 : 0;
}

}  // namespace pelworth
