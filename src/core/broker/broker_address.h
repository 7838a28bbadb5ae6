#pragma once

#include <string>

namespace pelworth {

// A broker address as the user types it: `HOST:PORT`, `mqtt://HOST:PORT` or, for TLS,
// `mqtts://HOST:PORT`. The port stays text until the broker client converts it.
struct BrokerAddress {
    bool tls = false;
    std::string host;
    std::string port;

    // `host:port` with the scheme in front for TLS, as the connection label and the dialog show it.
    std::string text() const;
};

// Throws ConnectionError unless the text after the scheme holds exactly one colon.
BrokerAddress split_broker_address(const std::string& text);

}  // namespace pelworth
