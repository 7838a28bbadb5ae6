#pragma once

#include <memory>
#include <string>

struct evp_pkey_st;
struct ssl_ctx_st;
struct ssl_st;
struct x509_st;
struct x509_store_ctx_st;

namespace pelworth {

// The TLS client context of one broker connection: it accepts only a certificate that names the
// host as OpenSSL's own check does (an IP address against the certificate's IP entries alone, a
// host name against its DNS entries with whole-label wildcards, the common name only when there
// are no DNS entries), and it keeps, in words, why it refused the last certificate, and whether
// the broker asked for a client certificate that it did not get. libmosquitto's
// own name check would take the common name and DNS entries for an IP address.
class TlsIdentity {
  public:
    explicit TlsIdentity(const std::string& host);
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    ssl_ctx_st* context() const { return context_.get(); }
    // Why the last certificate was refused; empty when none was. Read between handshakes only.
    const std::string& refusal() const { return refusal_; }
    // The broker asked for a client certificate, and none was given.
    bool certificate_asked_for() const { return certificate_asked_for_; }

  private:
    static int verify(x509_store_ctx_st* store, void* self);
    static int no_client_certificate(ssl_st* ssl, x509_st** certificate, evp_pkey_st** key);

    struct FreeContext {
        void operator()(ssl_ctx_st* context) const;
    };
    std::unique_ptr<ssl_ctx_st, FreeContext> context_;
    const std::string host_;
    std::string refusal_;
    bool certificate_asked_for_ = false;
};

}  // namespace pelworth
