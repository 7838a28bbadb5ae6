/*
 * Sends blocking HTTP requests through libcurl. The request methods build a URL from the shared
 * base and, for POST and PUT, rewrite the body as JSON before anything is sent; they share one
 * function that sets up a fresh handle, performs the transfer and returns status and body. A
 * transfer that fails throws RequestError, while an HTTP error status comes back as an ordinary
 * Response. The base URL and certificate file are read at each request, so a change applies from
 * the next one.
 */
#include "rest_client.h"

#include <curl/curl.h>

#include <memory>

#include "console.h"
#include "error.h"
#include "utf8.h"

namespace pelworth {

std::string RestClient::base_url = "http://0.0.0.0:8080/";
std::optional<std::string> RestClient::ca_file;

namespace {

// libcurl may call this several times for one response, with data that is not null-terminated;
// returning less than it was given would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// A body for POST and PUT: the empty JSON object for a field that is empty or a lone line end,
// else the field parsed and written again as JSON.
std::string json_body(const std::string& body) {
    if (body.size() <= 1) return "{}";
    return compact_json(parse_document(body));
}

// `json_body`, when given, is sent as is with the JSON content type.
Response send(const char* method, const std::string& url, const std::string* json_body = nullptr) {
    // Runs once, on the first request; a failure is remembered and every later request throws.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) throw RequestError("The HTTP client could not be started");
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw RequestError("The HTTP client could not be started");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    std::string received;
    char error[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // This replaces only the method word; whether a body is sent depends on the options set
    // further down.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, RestClient::CONNECT_TIMEOUT_SECONDS);
    // Covers the whole request, the time spent connecting included.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, RestClient::REQUEST_TIMEOUT_SECONDS);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    if (RestClient::ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, RestClient::ca_file->c_str());
    if (json_body != nullptr) {
        headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
        // A header name without a value removes the header: libcurl then does not announce a large
        // body and wait for the server's go-ahead.
        headers.reset(curl_slist_append(headers.release(), "Expect:"));
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        // libcurl keeps this pointer without copying the body, so the caller's string must live
        // until the transfer ends; post and put hold it in a local.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json_body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    } else if (std::string_view(method) == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode rc = curl_easy_perform(handle);
    // Only transfer failures land here. A 404 goes on to become a Response, and so does a
    // redirect, since following them is not switched on.
    if (rc != CURLE_OK) {
        throw RequestError(std::string(method) + " " + url + " failed: " +
                           (error[0] != '\0' ? error : curl_easy_strerror(rc)));
    }
    Response response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status_code);
    response.body = utf8::repaired(received);
    return response;
}

}  // namespace

void RestClient::set_base_url(const std::string& url) {
    if (url.empty()) throw RequestError("The base URL is empty");
    base_url = url.back() == '/' ? url : url + "/";
}

std::string RestClient::get_base_url() { return base_url; }

std::string RestClient::build_url(const std::string& endpoint) { return base_url + endpoint; }

std::optional<Response> RestClient::make_request(const std::string& request_type, const std::string& endpoint,
                                                 const std::string& body) {
    console::print_line("BODY: " + body);
    // Names are matched exactly, in capitals; GET and DELETE leave out the body although it has
    // been printed.
    if (request_type == "GET") return get(endpoint);
    if (request_type == "POST") return post(endpoint, body);
    if (request_type == "PUT") return put(endpoint, body);
    if (request_type == "DELETE") return delete_(endpoint);
    return std::nullopt;
}

Response RestClient::get(const std::string& endpoint) { return send("GET", build_url(endpoint)); }

Response RestClient::post(const std::string& endpoint, const std::string& body) {
    const std::string json = json_body(body);
    return send("POST", build_url(endpoint), &json);
}

Response RestClient::put(const std::string& endpoint, const std::string& body) {
    const std::string json = json_body(body);
    return send("PUT", build_url(endpoint), &json);
}

Response RestClient::delete_(const std::string& endpoint) { return send("DELETE", build_url(endpoint)); }

}  // namespace pelworth
