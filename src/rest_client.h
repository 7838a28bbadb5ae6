#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "payload_document.h"

namespace pelworth {

enum class RequestTypes { GET, POST, PUT, DELETE };

inline constexpr std::array<std::string_view, 4> REQUEST_TYPE_NAMES = {"GET", "POST", "PUT", "DELETE"};

struct Response {
    long status_code = 0;
    std::string body;  // as received, made valid UTF-8

    bool ok() const { return status_code < 400; }
    // Throws PayloadError when the body is not JSON.
    Value json() const { return parse_document(body); }
};

// Sends one HTTP request at a time to the base URL followed by an endpoint. Class-level state
// only. Every call blocks until the response has arrived or the request has failed.
class RestClient {
public:
    RestClient() = delete;

    static std::string base_url;
    // Certificates to trust for https instead of the system's store.
    static std::optional<std::string> ca_file;

    static constexpr long CONNECT_TIMEOUT_SECONDS = 10;
    static constexpr long REQUEST_TIMEOUT_SECONDS = 60;

    // Throws RequestError for an empty URL, keeping the old one.
    static void set_base_url(const std::string& url);
    static std::string get_base_url();
    static std::string build_url(const std::string& endpoint);
    // Prints the body, then sends by method name; nothing is sent for an unknown name.
    static std::optional<Response> make_request(const std::string& request_type, const std::string& endpoint,
                                                const std::string& body);
    static Response get(const std::string& endpoint);
    static Response post(const std::string& endpoint, const std::string& body);
    static Response put(const std::string& endpoint, const std::string& body);
    static Response delete_(const std::string& endpoint);
};

}  // namespace pelworth
