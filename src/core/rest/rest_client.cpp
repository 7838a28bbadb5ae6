#include "core/rest/rest_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>

#include "core/common/error.h"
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

// What libcurl hands over of each response's head: a status line starts a response (a redirect
// followed, then the next), header lines belong to the latest.
struct Heads {
    struct Head {
        long status_code = 0;
        std::vector<Header> headers;
    };
    std::vector<Head> heads;

    static std::size_t collect(char* data, std::size_t size, std::size_t count, void* self) {
        auto& heads = static_cast<Heads*>(self)->heads;
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            const std::size_t blank = line.find(' ');
            long status = 0;
            if (blank != std::string_view::npos)
                std::from_chars(line.data() + blank + 1, line.data() + line.size(), status);
            heads.push_back({status, {}});
        } else if (const std::size_t colon = line.find(':');
                   !heads.empty() && colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            heads.back().headers.emplace_back(std::string(line.substr(0, colon)),
                                              utf8::repaired(value));
        }
        return size * count;
    }
};

long long milliseconds(curl_off_t microseconds) { return microseconds / 1000; }

// One response, and where its Location points (absolute) when it has one.
struct Answer {
    Response response;
    std::string next_url;
};
Answer perform_once(const HttpRequest& request, const std::atomic<bool>* cancelled);

// Scheme, host and port, as written: "https://api.example:8443".
std::string origin_of(const std::string& url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    std::string origin = url.substr(0, url.find_first_of("/?#", scheme_end + 3));
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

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
    return join_url(base_url_, endpoint);
}

std::string join_url(const std::string& base_url, const std::string& endpoint) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const std::string whole = base_url + endpoint;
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
    static constexpr std::array<std::string_view, 6> NAMES = {"GET",    "POST",  "PUT",
                                                              "DELETE", "PATCH", "HEAD"};
    return NAMES[static_cast<std::size_t>(type)];
}

bool sends_body(RequestTypes type) {
    return type == RequestTypes::POST || type == RequestTypes::PUT || type == RequestTypes::PATCH;
}

std::optional<RequestTypes> request_type_named(std::string_view name) {
    for (const RequestTypes type : REQUEST_TYPES)
        if (name_of(type) == name) return type;
    return std::nullopt;
}

void RestClient::set_command_line_headers(std::vector<HeaderRow> headers) {
    command_line_headers_ = std::move(headers);
}

HttpRequest RestClient::prepare(RequestTypes request_type, const std::string& endpoint,
                                const std::string& body, const RequestOptions& options,
                                const EnvironmentLookup& lookup) {
    // As written: what a variable holds may be a secret.
    console_.print_line("BODY: " + body);
    HttpRequest request;
    request.method = name_of(request_type);
    std::string base = expand_environment(base_url_, lookup);
    // "${base_url}" was given its slash before the variable's own one was known.
    if (base.ends_with("//") && !base.ends_with("://")) base.pop_back();
    if (base.empty() || base.back() != '/') base += '/';
    request.url = join_url(base, expand_environment(endpoint, lookup));
    if (sends_body(request_type)) request.json_body = json_body(expand_environment(body, lookup));
    request.ca_file = ca_file_;
    request.headers = headers_to_send(options.headers, options.authentication, lookup);
    request.follow_redirects = options.follow_redirects;
    return request;
}

// Redirects are followed here, hop by hop, rather than by libcurl, which would send a DELETE on
// after a 303 and an API key to any host that a Location names.
Response RestClient::perform(const HttpRequest& request, const std::atomic<bool>* cancelled) {
    HttpRequest hop = request;
    std::vector<Response::Hop> redirects;
    long long before_ms = 0;
    for (;;) {
        Answer answer = perform_once(hop, cancelled);
        Response& response = answer.response;
        const bool redirected =
            response.status_code >= 300 && response.status_code < 400 && !answer.next_url.empty();
        if (!request.follow_redirects || !redirected) {
            response.redirects = std::move(redirects);
            response.first_byte_ms += before_ms;
            response.total_ms += before_ms;
            return std::move(response);
        }
        if (redirects.size() == static_cast<std::size_t>(MAX_REDIRECTS))
            throw RequestError(request.method + " " + request.url + " failed: more than " +
                               std::to_string(MAX_REDIRECTS) + " redirects");
        std::string location;
        for (const auto& [name, value] : response.headers)
            if (same_header_name(name, "Location")) location = value;
        redirects.push_back({response.status_code, location});
        before_ms += response.total_ms;
        // A 303, and a 301 or 302 after a POST, become a GET without a body, as browsers do;
        // 307 and 308 keep the method and the body.
        if (response.status_code == 303 ||
            (hop.method == "POST" &&
             (response.status_code == 301 || response.status_code == 302))) {
            hop.method = "GET";
            hop.json_body.reset();
        }
        // What the user added goes to the origin it was written for, and nowhere else: no name
        // tells every secret apart (X-Session, a value read from a variable), so another scheme,
        // host or port gets only what the client itself makes.
        if (origin_of(answer.next_url) != origin_of(hop.url)) hop.headers.clear();
        hop.url = answer.next_url;
    }
}

namespace {

Answer perform_once(const HttpRequest& request, const std::atomic<bool>* cancelled) {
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
    // A HEAD asks for no body, and libcurl must not wait for one.
    if (request.method == "HEAD")
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, RestClient::CONNECT_TIMEOUT_SECONDS);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Every encoding this libcurl can decode is offered, and decoded, as browsers do.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    TransferWatch watch(cancelled, request.stall_limit);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferWatch::progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
    if (request.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file->c_str());
    const auto add_header = [&](const std::string& line) {
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    const bool typed =
        std::any_of(request.headers.begin(), request.headers.end(),
                    [](const Header& h) { return same_header_name(h.first, "Content-Type"); });
    if (request.json_body && !typed) add_header("Content-Type: application/json");
    if (request.json_body) add_header("Expect:");
    // A blank value would make libcurl leave the header out; "Name;" sends it empty.
    for (const auto& [name, value] : request.headers)
        add_header(value.find_first_not_of(" \t") == std::string::npos ? name + ";"
                                                                       : name + ": " + value);
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    Heads heads;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Heads::collect);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &heads);
    if (request.json_body) {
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
    Answer answer;
    Response& response = answer.response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status_code);
    const char* next_url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next_url);
    if (next_url != nullptr) answer.next_url = next_url;
    response.size_bytes = received.body.size();
    response.body = utf8::repaired(received.body);
    if (response.body != received.body) response.raw_body = std::move(received.body);
    response.cut = received.cut;
    curl_off_t first_byte = 0;
    curl_off_t total = 0;
    curl_easy_getinfo(handle, CURLINFO_STARTTRANSFER_TIME_T, &first_byte);
    curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total);
    response.first_byte_ms = milliseconds(first_byte);
    response.total_ms = milliseconds(total);
    if (!heads.heads.empty()) response.headers = std::move(heads.heads.back().headers);
    return answer;
}

}  // namespace

}  // namespace pelworth
