#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "core/common/error.h"
#include "core/files/whole_file.h"
#include "core/rest/request_headers.h"
#include "core/rest/saved_requests.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace pelworth::test_support;
namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string> ENVIRONMENT = {
    {"TOKEN", "t0k3n"}, {"USER_1", "ann"}, {"EMPTY", ""}, {"TRICK", "${TOKEN}"}};

std::optional<std::string> lookup(const std::string& name) {
    const auto found = ENVIRONMENT.find(name);
    if (found == ENVIRONMENT.end()) return std::nullopt;
    return found->second;
}

std::string failure_of(const std::function<void()>& act) {
    try {
        act();
    } catch (const Error& e) {
        return e.what();
    }
    return "no failure";
}

TEST(RequestHeaders, ReferencesAreFilledInFromTheEnvironmentOnceAndOtherTextStays) {
    struct Case {
        std::string text;
        std::string expanded;
    };
    const Case cases[] = {
        {"Bearer ${TOKEN}", "Bearer t0k3n"},
        {"${USER_1}:${TOKEN}", "ann:t0k3n"},
        {"[${EMPTY}]", "[]"},
        {"${TRICK}", "${TOKEN}"},  // a value is not read for references itself
        {"$TOKEN ${ TOKEN} ${1X} ${} $", "$TOKEN ${ TOKEN} ${1X} ${} $"},
        {"${TOKEN", "${TOKEN"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(expand_environment(c.text, lookup), c.expanded) << c.text;
    EXPECT_EQ(failure_of([] { expand_environment("x ${MISSING} y", lookup); }),
              "The environment variable MISSING is not set: nothing was sent");
    EXPECT_TRUE(only_references("${TOKEN}"));
    EXPECT_TRUE(only_references(" ${A}${B} "));
    EXPECT_TRUE(only_references(""));
    EXPECT_FALSE(only_references("Bearer ${TOKEN}"));
    EXPECT_TRUE(secret_is_referenced("Bearer ${TOKEN}"));
    EXPECT_TRUE(secret_is_referenced("${TOKEN}"));
    EXPECT_FALSE(secret_is_referenced("Bearer t0k3n"));
    EXPECT_FALSE(secret_is_referenced("Bearer ${TOKEN} extra"));
    EXPECT_FALSE(only_references("t0k3n"));
}

TEST(RequestHeaders, TheHeadersSentAreTheRowsSwitchedOnThenTheAuthorization) {
    const std::vector<HeaderRow> rows = {{"X-Api-Key", "${TOKEN}", true},
                                         {"X-Off", "no", false},
                                         {"", "", true},
                                         {"Accept", "application/json", true}};
    EXPECT_EQ(headers_to_send(rows, {}, lookup),
              (std::vector<Header>{{"X-Api-Key", "t0k3n"}, {"Accept", "application/json"}}));
    EXPECT_EQ(headers_to_send({}, {Authentication::Kind::bearer, "${TOKEN}", "", ""}, lookup),
              (std::vector<Header>{{"Authorization", "Bearer t0k3n"}}));
    EXPECT_EQ(headers_to_send({}, {Authentication::Kind::basic, "", "${USER_1}", "s3cret"}, lookup),
              (std::vector<Header>{{"Authorization", "Basic " + base64("ann:s3cret")}}));
    // A name that is not one may be a pasted secret: the failure does not quote it.
    EXPECT_EQ(failure_of([] {
                  headers_to_send({{"X-Off", "", false}, {"Bearer s3cret", "x", true}}, {}, lookup);
              }),
              "Header row 2 has a name that is not a header name: nothing was sent");
    EXPECT_NE(failure_of([] {
                  headers_to_send({{"authorization", "x", true}},
                                  {Authentication::Kind::bearer, "t", "", ""}, lookup);
              }).find("both set Authorization"),
              std::string::npos);
    EXPECT_EQ(failure_of([] {
                  headers_to_send({{"X-Injected", "a\r\nHost: evil", true}}, {}, lookup);
              }),
              "The value of the header X-Injected holds a line end: nothing was sent");
    EXPECT_EQ(failure_of([] {
                  headers_to_send({}, {Authentication::Kind::bearer, "${NOPE}", "", ""}, lookup);
              }),
              "The environment variable NOPE is not set: nothing was sent");
}

TEST(RequestHeaders, CommandLineHeadersAreNameColonValue) {
    EXPECT_EQ(header_from_text("X-Trace:  on "), (HeaderRow{"X-Trace", "on", true}));
    EXPECT_EQ(header_from_text("Authorization: Bearer ${TOKEN}"),
              (HeaderRow{"Authorization", "Bearer ${TOKEN}", true}));
    EXPECT_EQ(header_from_text("X-Empty:"), (HeaderRow{"X-Empty", "", true}));
    for (const char* bad : {"no colon", ": value", "Two Words: x", "Bearer s3cret"}) {
        EXPECT_THROW(header_from_text(bad), ConfigError) << bad;
        // The text may hold a secret: it is not quoted back.
        EXPECT_EQ(failure_of([bad] { header_from_text(bad); }).find(bad), std::string::npos);
    }
}

TEST(RequestHeaders, Base64MatchesTheStandardsExamples) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << bytes;
}

TEST(RequestHeaders, SavedRequestsReadBackAndKeepNoSecretUnlessItIsAReference) {
    const auto folder = make_temp_dir("requests");
    const SavedRequest referenced{
        RequestTypes::POST,
        "units/3?verbose=1",
        "{\"mode\": \"dock\"}",
        {{"Authorization", "Bearer ${AUTH}", true}, {"X-Off", "1", false}},
        {Authentication::Kind::bearer, "${TOKEN}", "", ""}};
    const SavedRequest literal{RequestTypes::GET,
                               "status",
                               "",
                               {{"X-Api-Key", "k-123", true}, {"Accept", "*/*", true}},
                               {Authentication::Kind::basic, "", "ann", "hunter2"}};
    EXPECT_EQ(save_requests(folder / "calls.json", {referenced, literal}), 2u);
    const std::string saved = read_file(folder / "calls.json");
    EXPECT_EQ(saved.find("k-123"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("hunter2"), std::string::npos) << saved;
    const std::vector<SavedRequest> opened = open_requests(folder / "calls.json");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], referenced);
    SavedRequest without_secrets = literal;
    without_secrets.headers[0].value.clear();
    without_secrets.authentication.password.clear();
    EXPECT_EQ(opened[1], without_secrets);

    std::ofstream(folder / "bad.json")
        << R"({"format": "pelworth-requests", "version": 1, "requests": [{"method": "PATCH"}]})";
    EXPECT_NE(failure_of([&] {
                  open_requests(folder / "bad.json");
              }).find("\"PATCH\" is not GET, POST, PUT or DELETE"),
              std::string::npos);
    EXPECT_THROW(open_requests(folder / "missing.json"), ConfigError);
}

TEST(RequestHeaders, SecretsAreKnownByNameOrByAReferenceInTheValue) {
    struct Case {
        const char* name;
        const char* value;
        bool secret;
    };
    for (const Case& c : std::vector<Case>{
             {"Authorization", "Bearer x", true},
             {"X-Auth-Key", "k", true},
             {"X-Api-Key", "k", true},
             {"X-Session", "s", true},
             {"Cookie", "a=b", true},
             {"X-Trace", "${TRACE_ID}", true},
             {"X-Trace", "id-${TRACE_ID}", true},
             {"X-Trace", "plain", false},
             {"Idempotency-Key", "abc", false},
             {"Accept", "application/json", false},
             {"X-Price", "${ not a reference }", false},
         })
        EXPECT_EQ(is_secret_header(c.name, c.value), c.secret) << c.name << ": " << c.value;
}

// A file that the user names and that is not a file, or too large, is refused at once.
TEST(RequestHeaders, OnlyARegularFileOfBoundedSizeIsRead) {
    const auto folder = make_temp_dir("whole-file");
    const fs::path fifo = folder / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(folder / "big.json") << std::string(2048, ' ');
    struct Case {
        fs::path file;
        std::uintmax_t most;
        std::string failure;
    };
    for (const Case& c : std::vector<Case>{
             {fifo, MOST_WHOLE_FILE_BYTES, "it is not a regular file"},
             {"/dev/zero", MOST_WHOLE_FILE_BYTES, "it is not a regular file"},
             {folder, MOST_WHOLE_FILE_BYTES, "it is a folder, not a file"},
             {folder / "big.json", 1024 * 1024, ""},
             {folder / "big.json", 1024, "it is larger than 1024 bytes"},
         }) {
        SCOPED_TRACE(c.file);
        const std::string failure = failure_of([&] { read_whole_file(c.file, c.most); });
        EXPECT_EQ(failure, c.failure.empty() ? "no failure"
                                             : "Cannot open " + c.file.string() + ": " + c.failure);
    }
}

}  // namespace
