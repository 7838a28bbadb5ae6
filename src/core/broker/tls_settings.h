#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pelworth {

// The files and the key's passphrase with which TLS connections are made: to `mqtts://` brokers
// and to `https://` REST servers. Without a CA file the system's trust store is used.
struct TlsSettings {
    std::optional<std::string> ca_file;
    std::optional<std::string> cert_file;
    std::optional<std::string> key_file;
    std::string key_passphrase;  // overwritten when the settings go

    TlsSettings() = default;
    TlsSettings(const TlsSettings&) = default;
    TlsSettings(TlsSettings&&) = default;
    TlsSettings& operator=(const TlsSettings&) = default;
    TlsSettings& operator=(TlsSettings&&) = default;
    ~TlsSettings();
};

// Asks the user for the passphrase of an encrypted key; nothing when it cannot be asked.
using PassphrasePrompt = std::function<std::optional<std::string>(const std::string& key_file)>;

// Checks the files before anything connects: each can be read and holds what it should, and the
// key matches its certificate. An encrypted key's passphrase comes from PELWORTH_KEY_PASSPHRASE
// or else from `prompt`. Throws ConfigError naming the file and the reason.
TlsSettings load_tls_settings(const std::optional<std::string>& ca_file,
                              const std::optional<std::string>& cert_file,
                              const std::optional<std::string>& key_file,
                              const PassphrasePrompt& prompt);

// Reads a passphrase from the controlling terminal without echoing it.
std::optional<std::string> ask_on_terminal(const std::string& key_file);

}  // namespace pelworth
