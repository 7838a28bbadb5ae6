/*
 * Checks the TLS files named on the command line before they are used, so that a bad path, a wrong
 * passphrase or a mismatched key is reported with its option and file. Certificates and keys are
 * parsed only to test them; the returned settings carry the paths and, for an encrypted key, the
 * passphrase. OpenSSL keeps its errors in a queue per thread, so failures here empty it to keep an
 * old reason out of a later message.
 */
#include "core/broker/tls_settings.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/files/whole_file.h"

namespace pelworth {

// Also runs when load_tls_settings throws after storing a passphrase, for instance because it does
// not fit the key.
TlsSettings::~TlsSettings() { wipe(key_passphrase); }

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Takes the oldest queued error, the first thing that went wrong, and drops the rest. Call it
// right after the failing OpenSSL call.
std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "not in PEM form";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

Bio open_file(const std::string& option, const std::string& path) {
    std::string why;
    const int file = open_regular_file(path, why);
    if (file < 0) throw ConfigError("--" + option + " " + path + ": cannot be read: " + why);
    // BIO_CLOSE hands the descriptor to the BIO, which closes it when freed. If no BIO was made,
    // the descriptor is still ours to close.
    Bio bio(BIO_new_fd(file, BIO_CLOSE), &BIO_free);
    if (!bio) {
        ::close(file);
        ERR_clear_error();
        throw ConfigError("--" + option + " " + path + ": cannot be read: out of memory");
    }
    return bio;
}

Certificate read_certificate(const std::string& option, const std::string& path) {
    Bio bio = open_file(option, path);
    Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!certificate)
        throw ConfigError("--" + option + " " + path + ": no certificate: " + openssl_reason());
    return certificate;
}

// What the key reader asks of the passphrase callback, and whether it asked at all.
struct PassphraseRequest {
    const std::string* passphrase = nullptr;
    bool asked = false;
};

// OpenSSL calls this only for an encrypted key. The return value is the number of bytes written,
// with no terminating zero: an 8-byte passphrase returns 8.
int give_passphrase(char* buffer, int size, int, void* data) {
    auto* request = static_cast<PassphraseRequest*>(data);
    request->asked = true;
    // A negative result makes the read fail, but asked is already set, which is how the caller
    // learns that the key is encrypted.
    if (request->passphrase == nullptr) return -1;
    const int length = static_cast<int>(
        std::min<std::size_t>(request->passphrase->size(), static_cast<std::size_t>(size)));
    std::memcpy(buffer, request->passphrase->data(), static_cast<std::size_t>(length));
    return length;
}

Key read_key(const std::string& path, const std::string* passphrase, bool& asked) {
    Bio bio = open_file("key", path);
    PassphraseRequest request{passphrase};
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &give_passphrase, &request),
            &EVP_PKEY_free);
    asked = request.asked;
    return key;
}

}  // namespace

TlsSettings load_tls_settings(const std::optional<std::string>& ca_file,
                              const std::optional<std::string>& cert_file,
                              const std::optional<std::string>& key_file,
                              const PassphrasePrompt& prompt) {
    TlsSettings settings;
    settings.ca_file = ca_file;
    settings.cert_file = cert_file;
    settings.key_file = key_file;
    // The result is discarded: this only proves that the file starts with a readable certificate.
    if (ca_file) read_certificate("cafile", *ca_file);
    if (cert_file.has_value() != key_file.has_value())
        throw ConfigError(cert_file ? "--cert " + *cert_file + ": needs its key (--key)"
                                    : "--key " + *key_file + ": needs its certificate (--cert)");
    if (!cert_file) return settings;
    const Certificate certificate = read_certificate("cert", *cert_file);
    bool encrypted = false;
    // The first try has no passphrase, so a plain key loads without a prompt. A null key with
    // encrypted still false means the file holds no usable key, which is reported further down.
    Key key = read_key(*key_file, nullptr, encrypted);
    if (!key && encrypted) {
        // Drops the error of the first try, so that a failed second try reports its own reason.
        ERR_clear_error();
        if (char* given = std::getenv("PELWORTH_KEY_PASSPHRASE")) {
            settings.key_passphrase = given;
            // getenv returns a pointer into the environment itself, so the copy above must come
            // before the wipe.
            wipe(given);
        } else if (auto asked = prompt ? prompt(*key_file) : std::nullopt) {
            settings.key_passphrase = *asked;
            wipe(*asked);
        } else {
            throw ConfigError(
                "--key " + *key_file +
                ": the key is encrypted; set PELWORTH_KEY_PASSPHRASE or run from a terminal");
        }
        key = read_key(*key_file, &settings.key_passphrase, encrypted);
        if (!key)
            throw ConfigError("--key " + *key_file + ": cannot be decrypted: " + openssl_reason());
    }
    if (!key) throw ConfigError("--key " + *key_file + ": no private key: " + openssl_reason());
    // Two valid files can still belong to different pairs; this compares the certificate's public
    // key with the private key.
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        throw ConfigError("--key " + *key_file + ": does not match the certificate " + *cert_file);
    }
    return settings;
}

std::optional<std::string> ask_on_terminal(const std::string& key_file) {
    // Opens the controlling terminal directly, so the question works even when standard input and
    // output are redirected.
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return std::nullopt;
    const std::string question = "Passphrase for " + key_file + ": ";
    termios saved{};
    const bool is_terminal = tcgetattr(tty, &saved) == 0;
    if (is_terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Hides the passphrase while it is typed. TCSAFLUSH also discards input typed before the
        // question.
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::string answer;
    if (::write(tty, question.data(), question.size()) >= 0) {
        char c;
        while (::read(tty, &c, 1) == 1 && c != '\n') answer += c;
    }
    // The terminal keeps its settings after the program ends, so echo must be restored.
    if (is_terminal) tcsetattr(tty, TCSAFLUSH, &saved);
    // With echo off, the user's Enter did not move the cursor, so the line is ended here.
    if (::write(tty, "\n", 1) < 0) answer.clear();
    ::close(tty);
    return answer;
}

}  // namespace pelworth
