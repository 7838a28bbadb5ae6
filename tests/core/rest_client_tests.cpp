#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "core/common/error.h"
#include "core/rest/rest_client.h"
#include "support/recording_server.h"
#include "support/rest_call.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

TEST(RestClient, BaseUrlGetsOneTrailingSlashAndEndpointsFollowIt) {
    StandardOutput console;
    RestClient client(console);
    client.set_base_url("http://127.0.0.1:9/api");
    EXPECT_EQ(client.get_base_url(), "http://127.0.0.1:9/api/");
    client.set_base_url("http://127.0.0.1:9/");
    EXPECT_EQ(client.get_base_url(), "http://127.0.0.1:9/");
    EXPECT_THROW(client.set_base_url(""), RequestError);
    EXPECT_EQ(client.get_base_url(), "http://127.0.0.1:9/");
    EXPECT_EQ(client.build_url("/x"), "http://127.0.0.1:9//x");
    EXPECT_EQ(request_type_named("DELETE"), RequestTypes::DELETE);
    EXPECT_EQ(request_type_named("PATCH"), RequestTypes::PATCH);
    EXPECT_EQ(request_type_named("PURGE"), std::nullopt);
    EXPECT_EQ(request_type_named("get"), std::nullopt);
}

// What may not stand in a URL is percent-encoded; what the user typed otherwise stays as typed.
TEST(RestClient, EndpointsAreSentWithWhatCannotStandInAUrlEncoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"devices/a b?q=x y", "/devices/a%20b?q=x%20y"},
        {"d/%41?a=1&b=%2F#frag", "/d/%41?a=1&b=%2F"},
        {"caf\u00e9/\t\x7f", "/caf%C3%A9/%09%7F"},
        {"plain/path?x=1", "/plain/path?x=1"},
    };
    RecordingServer server;
    StandardOutput console;
    RestClient client(console);
    client.set_base_url(server.base_url());
    for (const auto& [endpoint, target] : cases) {
        const Response response = send(client, "GET", endpoint);
        EXPECT_EQ(response.status_code, 200) << endpoint;
        ASSERT_FALSE(server.targets().empty());
        EXPECT_EQ(server.targets().back(), target) << endpoint;
    }
    EXPECT_EQ(server.targets().size(), cases.size());
    // The host is left to libcurl, which knows international domain names.
    client.set_base_url("http://b\u00fccher.example/a b/");
    EXPECT_EQ(client.build_url("c d"), "http://b\u00fccher.example/a%20b/c%20d");
}

// The only time limit after the connect is a stall: a response that keeps arriving is taken
// whole however long it takes, one that stops arriving ends with that reason.
TEST(RestClient, ASlowResponseIsTakenWholeAndAStalledOneEndsWithItsReason) {
    constexpr int DRIPS = 40;
    httplib::Server server;
    std::atomic<bool> released{false};
    server.Get("/drip", [](const httplib::Request&, httplib::Response& response) {
        // A type that the server does not compress: compressing would hold the drips back.
        response.set_chunked_content_provider(
            "application/octet-stream", [sent = 0](std::size_t, httplib::DataSink& sink) mutable {
                if (sent == DRIPS) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                ++sent;
                return sink.write("x", 1);
            });
    });
    server.Get("/stall", [&](const httplib::Request&, httplib::Response& response) {
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        response.set_content("late", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    // Longer than the stall limit in all, never quiet for that long.
    const HttpRequest drip{
        .method = "GET", .url = base + "drip", .stall_limit = std::chrono::seconds(4)};
    const auto started = std::chrono::steady_clock::now();
    try {
        EXPECT_EQ(RestClient::perform(drip).body, std::string(DRIPS, 'x'));
        EXPECT_GE(std::chrono::steady_clock::now() - started, drip.stall_limit);
    } catch (const RequestError& e) {
        ADD_FAILURE() << e.what();
    }

    const HttpRequest stall{
        .method = "GET", .url = base + "stall", .stall_limit = std::chrono::seconds(1)};
    try {
        RestClient::perform(stall);
        ADD_FAILURE() << "a stalled request came back";
    } catch (const RequestError& e) {
        EXPECT_NE(std::string(e.what()).find("nothing was received for 1 s"), std::string::npos)
            << e.what();
    }
    released = true;
    server.stop();
    serving.join();
}

// A body past the limit is cut there rather than grow the process without bound.
TEST(RestClient, ABodyPastTheLimitIsCutThere) {
    RecordingServer server;
    StandardOutput console;
    RestClient client(console);
    client.set_base_url(server.base_url());
    const Response response = send(client, "GET", "beyond-limit");
    EXPECT_EQ(response.status_code, 200);
    EXPECT_TRUE(response.cut);
    EXPECT_EQ(response.body.size(), RestClient::MAX_BODY_BYTES);
    EXPECT_FALSE(send(client, "GET", "devices").cut);
}

}  // namespace
