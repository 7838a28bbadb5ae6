/*
 * Starts the sample API as a child process and lists, creates, changes and deletes devices over
 * HTTP. The calls share one server, so their order matters: each sees what the earlier ones left
 * behind.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "core/rest/rest_client.h"
#include "support/child_process.h"
#include "support/rest_call.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/wait.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

TEST(SampleApi, AnswersEachEndpointAsDocumented) {
    TempWorkingDir dir;
    const int port = free_loopback_port();
    ChildProcess api(SAMPLE_API, {"--port", std::to_string(port)}, dir.path());
    // The child needs time to listen; a request sent earlier would be refused.
    ASSERT_TRUE(wait_until([&] { return port_accepts(port); }));
    StandardOutput out;
    RestClient client(out);
    client.set_base_url("http://127.0.0.1:" + std::to_string(port));

    const Response all = send(client, "GET", "devices");
    EXPECT_EQ(all.status_code, 200);
    EXPECT_EQ(all.json().as<Value::Array>()->size(), 3u);
    EXPECT_EQ(compact_json(*send(client, "GET", "devices/2").json().member("name")), "\"unit-02\"");
    const Response missing = send(client, "GET", "devices/99");
    EXPECT_EQ(missing.status_code, 404);
    EXPECT_NE(missing.json().member("error"), nullptr);

    // The id in the body is ignored: after three devices the new one gets id 4, not 1.
    const Response created = send(client, "POST", "devices", R"({"name": "unit-09", "id": 1})");
    EXPECT_EQ(created.status_code, 201);
    EXPECT_EQ(created.body, R"({"id": 4, "name": "unit-09"})");
    httplib::Client raw("127.0.0.1", port);
    const auto bad = raw.Post("/devices", "not json", "application/json");
    // The result is empty when no response came, and must not be dereferenced then.
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(parse_document(bad->body).member("error"), nullptr);

    EXPECT_EQ(send(client, "PUT", "devices/1", R"({"name": "renamed"})").body,
              R"({"id": 1, "name": "renamed"})");
    EXPECT_EQ(send(client, "PUT", "devices/42", "{}").status_code, 404);
    EXPECT_EQ(send(client, "DELETE", "devices/1").status_code, 200);
    EXPECT_EQ(send(client, "GET", "devices/1").status_code, 404);
    // Three at first, one created and one deleted leaves three, so the PUT to the unknown id 42
    // added nothing.
    EXPECT_EQ(send(client, "GET", "devices").json().as<Value::Array>()->size(), 3u);
}

}  // namespace
