#pragma once

#include <optional>
#include <string>

namespace pelworth {

// What the broker publishes for the client when it goes without a word.
struct LastWill {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    bool operator==(const LastWill&) const = default;
};

// How a connection presents itself to the broker beyond its address and login.
struct SessionOptions {
    static constexpr int DEFAULT_KEEPALIVE_SECONDS = 60;

    // A random one when absent.
    std::optional<std::string> client_id;
    int keepalive_seconds = DEFAULT_KEEPALIVE_SECONDS;
    // A kept session needs a client id, by which the broker finds it again.
    bool clean_session = true;
    std::optional<LastWill> will;
    bool operator==(const SessionOptions&) const = default;
};

}  // namespace pelworth
