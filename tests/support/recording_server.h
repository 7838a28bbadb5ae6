/*
 * Answers HTTP requests with canned responses and keeps a copy of what each one carried, so that a
 * test can compare what was sent with what it expected. The constructor registers one handler for
 * five methods, binds a port, starts the listening thread and returns once the server is running.
 * Each request is recorded under a mutex and then answered outside it, with the answer picked by
 * path first and by method after that. The getters return copies taken under the same mutex, so
 * they can be called while requests are still coming in.
 */
#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/rest/rest_client.h"

namespace pelworth::test_support {

struct Recorded {
    std::string method;
    std::string path;
    std::string body;
    std::string content_type;

    // All four fields count, so a different Content-Type alone makes two requests unequal.
    bool operator==(const Recorded&) const = default;
};

// GoogleTest finds this through the namespace of Recorded, so it must stay in that namespace for
// failures to print readable requests.
inline void PrintTo(const Recorded& r, std::ostream* os) {
    *os << r.method << " " << r.path << " '" << r.body << "' (" << r.content_type << ")";
}

// A real HTTP server on a free loopback port that records every request it receives.
class RecordingServer {
  public:
    RecordingServer() {
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            {
                // The block ends the lock before answer() runs; otherwise a waiting /slow request
                // would hold the mutex and stall the getters. Recording first also means a request
                // is listed while its answer is still held back.
                std::lock_guard lock(mutex_);
                requests_.push_back({request.method, request.path, request.body,
                                     request.get_header_value("Content-Type")});
                // The three lists grow together under one lock, so the same index means the same
                // request in each. The path above is decoded, while the target keeps its escapes
                // and query.
                targets_.push_back(request.target);
                headers_.push_back(request.headers);
            }
            answer(request, response);
        };
        // The pattern matches every path, so unknown ones also reach the handler and are recorded.
        for (const auto& route :
             {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put,
              &httplib::Server::Delete, &httplib::Server::Patch})
            (server_.*route)(".*", handler);
        // Binding happens before the thread starts, so the port is known to base_url() as soon as
        // the constructor ends.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RecordingServer() {
        // A handler still waiting in /slow would keep the server thread from finishing, and the
        // join below would hang, so the release comes first.
        release_slow();
        server_.stop();
        thread_.join();
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::vector<Recorded> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Each request's target as it came, before the server decoded it.
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

    // Each request's headers as they came.
    std::vector<httplib::Headers> headers() const {
        std::lock_guard lock(mutex_);
        return headers_;
    }

    // /slow answers once this is called.
    void release_slow() { slow_released_ = true; }

  private:
    // Named paths win over the method: a POST to /missing gets 404, not the echo. Branches that
    // set no status answer with 200.
    void answer(const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/missing") {
            response.status = 404;
            response.set_content(R"({"error": "not found", "id": 7})", "application/json");
        } else if (request.path == "/bytes") {
            // The length of 15 takes in the 14 bytes written and the literal's closing zero, so
            // the body ends in a zero byte. 0xFF and 0xFE cannot occur in UTF-8.
            response.set_content(std::string("\xff\xfe not UTF-8\r\n", 15),
                                 "application/octet-stream");
        } else if (request.path == "/text") {
            response.set_content("hello\nwörld", "text/plain");
        } else if (request.path == "/large" || request.path == "/larger") {
            // Indented, /large is about 0.9 million characters, /larger about 1.7 million.
            const int count = request.path == "/large" ? 80000 : 150000;
            std::string body = "[";
            // As sent, /large is 548,890 bytes: 388,890 digits, 79,999 separators of two bytes and
            // two brackets. The larger sizes above apply after indenting.
            for (int i = 0; i < count; ++i) body += (i ? ", " : "") + std::to_string(i);
            response.set_content(body + "]", "application/json");
        } else if (request.path == "/gzip" || request.path == "/deflate") {
            // {"zipped": "gzip"} and {"zipped": "deflate"}, compressed ahead.
            static const std::string gzip(
                "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xaa\xca\x2c\x28\x48\x4d\x51\xb2"
                "\x52"
                "\x50\x4a\x07\x32\x95\x6a\x01\x3a\x6f\x6c\xda\x12\x00\x00\x00",
                36);
            // The length must be given because the data contains a zero byte, which would
            // otherwise cut it short.
            static const std::string deflate(
                "\x78\x9c\xab\x56\xaa\xca\x2c\x28\x48\x4d\x51\xb2\x52\x50\x4a\x49\x4d\xcb\x49\x2c"
                "\x49\x55\xaa\x05\x00\x4f\xe0\x07\x3c",
                29);
            const bool is_gzip = request.path == "/gzip";
            response.set_header("Content-Encoding", is_gzip ? "gzip" : "deflate");
            response.set_content(is_gzip ? gzip : deflate, "application/json");
        } else if (request.path == "/long-line") {
            response.set_content(std::string(1'000'000, 'y'), "text/plain");
        } else if (request.path == "/giant-header") {
            // This is 122,880 bytes in one header value.
            response.set_header("X-Giant", std::string(120 * 1024, 'h'));
            response.set_content("{}", "application/json");
        } else if (request.path == "/beyond-limit") {
            // The size is tied to the client's own constant, so it stays 1024 bytes over the limit
            // if that changes.
            response.set_content(std::string(RestClient::MAX_BODY_BYTES + 1024, 'x'), "text/plain");
        } else if (request.path == "/slow") {
            while (!slow_released_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            response.set_content(R"({"slow": true})", "application/json");
        } else if (request.path == "/empty") {
            response.status = 204;
        } else if (request.path == "/see-other") {
            // A 303 tells the client to go on with GET whatever the first method was, while the
            // 307 used below keeps method and body.
            response.status = 303;
            response.set_header("Location", "/landing");
        } else if (request.path == "/redirect-to") {
            response.status = 307;
            // The test picks the target through the query: /redirect-to?to=/landing leads to
            // /landing.
            response.set_header("Location", request.get_param_value("to"));
        } else if (request.path == "/hop1" || request.path == "/hop2") {
            // A client that follows both hops leaves three records: /hop1, /hop2 and /landing. The
            // last has no branch of its own, so it gets the POST echo or the default document.
            response.status = request.path == "/hop1" ? 301 : 307;
            response.set_header("Location", request.path == "/hop1" ? "/hop2" : "/landing");
        } else if (request.path == "/redirect") {
            response.status = 302;
            response.set_header("Location", "/elsewhere");
            response.set_content(R"({"moved": true})", "application/json");
        } else if (request.method == "POST") {
            response.status = 201;
            response.set_content(request.body, "application/json");
        } else {
            // The keys are out of alphabetical order and one is not ASCII, so sorting or wrong
            // decoding on the client's side would show.
            response.set_content(R"({"b": 1, "a": {"d": [2, {}], "c": []}, "é": "x"})",
                                 "application/json");
        }
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards the three lists below and is mutable so that the const getters can lock it. The
    // release flag is atomic instead, because /slow polls it without the lock.
    mutable std::mutex mutex_;
    std::atomic<bool> slow_released_{false};
    std::vector<Recorded> requests_;
    std::vector<std::string> targets_;
    std::vector<httplib::Headers> headers_;
};

}  // namespace pelworth::test_support
