#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/output/console.h"
#include "core/payload/payload_document.h"
#include "core/rest/request_headers.h"

namespace pelworth {

// The methods that the REST tab offers, in its order; their names are the buttons' texts.
enum class RequestTypes { GET, POST, PUT, DELETE, PATCH, HEAD };

inline constexpr std::array<RequestTypes, 6> REQUEST_TYPES = {
    RequestTypes::GET,    RequestTypes::POST,  RequestTypes::PUT,
    RequestTypes::DELETE, RequestTypes::PATCH, RequestTypes::HEAD};
// Whether the method sends the request body (as JSON).
bool sends_body(RequestTypes type);
std::string_view name_of(RequestTypes type);
// The method of that name; none for any other text.
std::optional<RequestTypes> request_type_named(std::string_view name);

struct Response {
    // A redirect that was followed: its status and where it pointed.
    struct Hop {
        long status_code = 0;
        std::string location;
    };

    long status_code = 0;
    std::string body;  // as received, made valid UTF-8
    // The bytes as received when making them valid UTF-8 changed them; else empty, and `body` is
    // what was received.
    std::string raw_body;
    // The body was cut at MAX_BODY_BYTES rather than grow the process without bound.
    bool cut = false;
    // The last response's headers as received, in order; the redirects before it, in order.
    std::vector<Header> headers;
    std::vector<Hop> redirects;
    // From the start of the request to the first byte of the response, and to its end.
    long long first_byte_ms = 0;
    long long total_ms = 0;
    std::uint64_t size_bytes = 0;  // of the body as received, before decoding to text

    bool ok() const { return status_code < 400; }
    // Throws PayloadError when the body is not JSON.
    Value json() const { return parse_document(body); }
};

// Everything needed to send one request, taken from the client on the thread that asks for it,
// so that the request itself can run on any thread.
struct HttpRequest {
    std::string method;
    std::string url;
    std::optional<std::string> json_body;  // sent with the JSON content type unless a header
                                           // names another
    std::optional<std::string> ca_file;
    // A request that moves no byte for this long ends with that reason; there is no limit on the
    // whole, so that a slow report or a long poll is never cut.
    std::chrono::seconds stall_limit{60};
    std::vector<Header> headers;
    bool follow_redirects = false;
};

// What a request carries besides its method, endpoint and body.
struct RequestOptions {
    std::vector<HeaderRow> headers;
    Authentication authentication;
    bool follow_redirects = false;
};

// The base URL (ending in "/") followed by the endpoint, with blanks, controls and non-ASCII bytes
// of the path and query percent-encoded.
std::string join_url(const std::string& base_url, const std::string& endpoint);

// Sends one HTTP request at a time to the base URL followed by an endpoint.
class RestClient {
  public:
    static constexpr long CONNECT_TIMEOUT_SECONDS = 10;
    static constexpr std::size_t MAX_BODY_BYTES = 64 * 1024 * 1024;
    static constexpr long MAX_REDIRECTS = 20;

    // `ca_file` names the certificates to trust for https instead of the system's store.
    explicit RestClient(Console& console, std::optional<std::string> ca_file = std::nullopt);

    // Throws RequestError for an empty URL, keeping the old one.
    void set_base_url(const std::string& url);
    std::string get_base_url() const;
    std::string build_url(const std::string& endpoint) const;
    // Headers given on the command line, sent with every request unless switched off.
    void set_command_line_headers(std::vector<HeaderRow> headers);
    const std::vector<HeaderRow>& command_line_headers() const { return command_line_headers_; }
    const std::optional<std::string>& ca_file() const { return ca_file_; }
    // A request is made in two steps, so that the second can run on a worker. This one prints
    // the body (the body alone: never a header) and builds the request; before anything is sent
    // it throws PayloadError for a POST, PUT or PATCH body that is not JSON, and RequestError for
    // a header that cannot be sent or a variable that is not set. ${NAME} in the base URL, the
    // endpoint, the headers and the body reads `lookup` (the chosen environment, then the
    // process's).
    HttpRequest prepare(RequestTypes request_type, const std::string& endpoint,
                        const std::string& body, const RequestOptions& options = {},
                        const EnvironmentLookup& lookup = from_process_environment);
    // Sends a prepared request on the calling thread; `cancelled` ends it early. Throws
    // RequestError.
    static Response perform(const HttpRequest& request,
                            const std::atomic<bool>* cancelled = nullptr);

  private:
    Console& console_;
    const std::optional<std::string> ca_file_;
    std::string base_url_ = "http://0.0.0.0:8080/";
    std::vector<HeaderRow> command_line_headers_;
};

}  // namespace pelworth
