#include "core/rest/rest_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "core/error.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// The body received so far; past the limit the transfer is ended and the body marked cut.
struct Received {
    std::string body;
    bool cut = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    auto* received = static_cast<Received*>(target);
    const std::size_t room = RestClient::MAX_BODY_BYTES - received->body.size();
    if (size * count > room) {
        received->body.append(data, room);
        received->cut = true;
        return 0;
    }
    received->body.append(data, size * count);
    return size * count;
}

// Ends a transfer that was cancelled, or that has moved no byte either way for the stall limit:
// a response that keeps arriving, however slowly, is never cut.
class TransferWatch {
  public:
    TransferWatch(const std::atomic<bool>* cancelled, std::chrono::seconds stall_limit)
        : cancelled_(cancelled), stall_limit_(stall_limit) {}

    static int progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
        return static_cast<TransferWatch*>(self)->keep_going(received + sent) ? 0 : 1;
    }
    bool stalled() const { return stalled_; }

  private:
    bool keep_going(curl_off_t moved) {
        if (cancelled_ != nullptr && *cancelled_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (moved != moved_) {
            moved_ = moved;
            last_move_ = now;
        }
        stalled_ = now - last_move_ >= stall_limit_;
        return !stalled_;
    }

    const std::atomic<bool>* cancelled_;
    const std::chrono::seconds stall_limit_;
    curl_off_t moved_ = 0;
    std::chrono::steady_clock::time_point last_move_ = std::chrono::steady_clock::now();
    bool stalled_ = false;
};

// A body for POST and PUT: the empty JSON object for a field that is empty or a lone line end,
// else the field parsed and written again as JSON.
std::string json_body(const std::string& body) {
    if (body.size() <= 1) return "{}";
    return compact_json(parse_document(body));
}

}  // namespace

RestClient::RestClient(Console& console, std::optional<std::string> ca_file)
    : console_(console), ca_file_(std::move(ca_file)) {}

void RestClient::set_base_url(const std::string& url) {
    if (url.empty()) throw RequestError("The base URL is empty");
    base_url_ = url.back() == '/' ? url : url + "/";
}

std::string RestClient::get_base_url() const { return base_url_; }

// Blanks, controls and non-ASCII bytes cannot stand in a URL's path and query; everything else,
// "%" and the separators included, stays as the user wrote it. The host is left to libcurl, which
// knows international domain names.
std::string RestClient::build_url(const std::string& endpoint) const {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const std::string whole = base_url_ + endpoint;
    const std::size_t scheme_end = whole.find("://");
    const std::size_t path = scheme_end == std::string::npos ? 0 : whole.find('/', scheme_end + 3);
    std::string url = whole.substr(0, std::min(path, whole.size()));
    for (std::size_t i = url.size(); i < whole.size(); ++i) {
        const char c = whole[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F) {
            url += c;
        } else {
            url += '%';
            url += HEX[byte >> 4];
            url += HEX[byte & 0xF];
        }
    }
    return url;
}

std::string_view name_of(RequestTypes type) {
    static constexpr std::array<std::string_view, 4> NAMES = {"GET", "POST", "PUT", "DELETE"};
    return NAMES[static_cast<std::size_t>(type)];
}

std::optional<RequestTypes> request_type_named(std::string_view name) {
    for (const RequestTypes type : REQUEST_TYPES)
        if (name_of(type) == name) return type;
    return std::nullopt;
}

HttpRequest RestClient::prepare(RequestTypes request_type, const std::string& endpoint,
                                const std::string& body) {
    console_.print_line("BODY: " + body);
    const bool with_body = request_type == RequestTypes::POST || request_type == RequestTypes::PUT;
    return HttpRequest{std::string(name_of(request_type)), build_url(endpoint),
                       with_body ? std::optional(json_body(body)) : std::nullopt, ca_file_};
}

Response RestClient::perform(const HttpRequest& request, const std::atomic<bool>* cancelled) {
    if (!curl_ready) throw RequestError("The HTTP client could not be started");
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    if (!curl) throw RequestError("The HTTP client could not be started");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        &curl_slist_free_all);
    Received received;
    char error[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Every encoding this libcurl can decode is offered, and decoded, as browsers do.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    TransferWatch watch(cancelled, request.stall_limit);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferWatch::progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
    if (request.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file->c_str());
    if (request.json_body) {
        headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
        headers.reset(curl_slist_append(headers.release(), "Expect:"));
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.json_body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.json_body->size()));
    } else if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode rc = curl_easy_perform(handle);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && received.cut)) {
        // libcurl refuses a header past its limit (100 KB) as if memory had run out.
        const std::string reason =
            watch.stalled()
                ? "nothing was received for " + std::to_string(request.stall_limit.count()) + " s"
            : rc == CURLE_OUT_OF_MEMORY
                ? "the response's headers were too large for the HTTP client (or memory ran out)"
            : error[0] != '\0' ? error
                               : curl_easy_strerror(rc);
        throw RequestError(request.method + " " + request.url + " failed: " + reason);
    }
    Response response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status_code);
    response.body = utf8::repaired(received.body);
    response.cut = received.cut;
    return response;
}

}  // namespace pelworth
