#include "core/broker/broker_address.h"

#include <string_view>

#include "core/common/error.h"

namespace pelworth {

namespace {

constexpr std::string_view TLS_SCHEME = "mqtts://";
constexpr std::string_view PLAIN_SCHEME = "mqtt://";

}  // namespace

std::string BrokerAddress::text() const {
    return (tls ? std::string(TLS_SCHEME) : std::string()) + host + ":" + port;
}

BrokerAddress split_broker_address(const std::string& text) {
    BrokerAddress address;
    std::string_view rest = text;
    if (rest.starts_with(TLS_SCHEME)) {
        address.tls = true;
        rest.remove_prefix(TLS_SCHEME.size());
    } else if (rest.starts_with(PLAIN_SCHEME)) {
        rest.remove_prefix(PLAIN_SCHEME.size());
    }
    // A second colon is refused, which rules out bare IPv6 addresses. Empty parts pass: ":" gives
    // an empty host and port.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos)
        throw ConnectionError("the address must be <ip>:<port>");
    address.host = rest.substr(0, colon);
    address.port = rest.substr(colon + 1);
    return address;
}

}  // namespace pelworth
