/*
 * Checks how REST requests are put together and stored: ${name} references are filled in, header
 * rows and the authentication become the headers to send, and requests are saved or written as
 * curl commands. Text with references is kept as typed and expanded through a lookup only when a
 * request is built. The same question runs through saving and the curl text: a literal secret must
 * be left out, while a reference to one may stay. Failures are compared by their exact wording in
 * many places, partly to show that they do not quote a secret.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "core/common/error.h"
#include "core/files/whole_file.h"
#include "core/output/console.h"
#include "core/rest/curl_command.h"
#include "core/rest/request_headers.h"
#include "core/rest/rest_client.h"
#include "core/rest/rest_environment.h"
#include "core/rest/saved_requests.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace pelworth::test_support;
namespace fs = std::filesystem;

namespace {

// EMPTY is set but has no text, which must differ from a variable that is not set. TRICK holds
// text that looks like a reference itself.
const std::map<std::string, std::string> ENVIRONMENT = {
    {"TOKEN", "t0k3n"}, {"USER_1", "ann"}, {"EMPTY", ""}, {"TRICK", "${TOKEN}"}};

// Stands in for the process environment, so results do not depend on the machine. A missing name
// gives nullopt, while EMPTY gives an empty string.
std::optional<std::string> lookup(const std::string& name) {
    const auto found = ENVIRONMENT.find(name);
    if (found == ENVIRONMENT.end()) return std::nullopt;
    return found->second;
}

// Gives the message of a failure so that its wording can be compared, or "no failure" when the
// call returns. Exceptions that are not an Error pass through and fail the test.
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
    // Text that only resembles a reference stays as it is: no braces, a space after the brace, a
    // name that starts with a digit, no name, or no closing brace.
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
    // These two checks differ in what may stand beside a reference. only_references allows spaces
    // and empty text but no words. secret_is_referenced also accepts one word in front, as in
    // "Bearer ${TOKEN}", but nothing after it. Neither takes a lookup, so A and B need not be set.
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
    // A row that is switched off and a row that is blank are both passed over without a failure,
    // and the others keep their order.
    const std::vector<HeaderRow> rows = {{"X-Api-Key", "${TOKEN}", true},
                                         {"X-Off", "no", false},
                                         {"", "", true},
                                         {"Accept", "application/json", true}};
    EXPECT_EQ(headers_to_send(rows, {}, lookup),
              (std::vector<Header>{{"X-Api-Key", "t0k3n"}, {"Accept", "application/json"}}));
    EXPECT_EQ(headers_to_send({}, {Authentication::Kind::bearer, "${TOKEN}", "", ""}, lookup),
              (std::vector<Header>{{"Authorization", "Bearer t0k3n"}}));
    // References are filled in before the encoding, so base64 is applied to "ann:s3cret". Encoded
    // first, the reference would be hidden from the lookup and sent as it was typed.
    EXPECT_EQ(headers_to_send({}, {Authentication::Kind::basic, "", "${USER_1}", "s3cret"}, lookup),
              (std::vector<Header>{{"Authorization", "Basic " + base64("ann:s3cret")}}));
    // A name that is not one may be a pasted secret: the failure does not quote it.
    EXPECT_EQ(failure_of([] {
                  // The row number counts from 1 and includes rows that are switched off, so it
                  // matches the list as the user sees it.
                  headers_to_send({{"X-Off", "", false}, {"Bearer s3cret", "x", true}}, {}, lookup);
              }),
              "Header row 2 has a name that is not a header name: nothing was sent");
    EXPECT_NE(failure_of([] {
                  // Header names do not depend on case, so a row named "authorization" clashes
                  // with the one made from the bearer token, and the request is refused instead of
                  // one silently winning.
                  headers_to_send({{"authorization", "x", true}},
                                  {Authentication::Kind::bearer, "t", "", ""}, lookup);
              }).find("both set Authorization"),
              std::string::npos);
    EXPECT_EQ(failure_of([] {
                  // HTTP ends a header at the line end, so the rest of this value would be sent as
                  // a header of its own.
                  headers_to_send({{"X-Injected", "a\r\nHost: evil", true}}, {}, lookup);
              }),
              "The value of the header X-Injected holds a line end: nothing was sent");
    EXPECT_EQ(failure_of([] {
                  headers_to_send({}, {Authentication::Kind::bearer, "${NOPE}", "", ""}, lookup);
              }),
              "The environment variable NOPE is not set: nothing was sent");
}

TEST(RequestHeaders, CommandLineHeadersAreNameColonValue) {
    // Spaces around the value are dropped and the row is switched on. The split is at the first
    // colon, and a value that is a reference is kept unexpanded.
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

// Three bytes make four characters, and a shorter rest is padded. "f" is 01100110: its first six
// bits give 25, which is Z, and the other two followed by four zeros give 32, which is g, so the
// result is "Zg==".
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

// Saves one request that uses references and one with typed secrets, then reads the file back. The
// first must return unchanged. The second must return with its secret values empty but its names,
// user and harmless headers kept.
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
    // Environments go with the requests; a secret variable is kept only as a reference.
    const RestEnvironment staging{"staging",
                                  {{"base_url", "https://staging.example/"},
                                   {"api_token", "${STAGING_TOKEN}"},
                                   {"unit", "unit-3"}}};
    RestEnvironment local{"local", {{"base_url", "http://127.0.0.1:8080/"}, {"password", "pw-9"}}};
    // The 3 matches the values left out, k-123, hunter2 and pw-9, and not the four requests and
    // environments that were saved.
    EXPECT_EQ(save_requests(folder / "calls.json", {{referenced, literal}, {staging, local}}), 3u);
    const std::string saved = read_file(folder / "calls.json");
    for (const char* secret : {"k-123", "hunter2", "pw-9"})
        EXPECT_EQ(saved.find(secret), std::string::npos) << secret << saved;
    const RequestsFile file = open_requests(folder / "calls.json");
    // The expected copies are emptied by hand here and below. The variable itself stays in the
    // list under its name, ready to be filled in again.
    local.variables[1].value.clear();
    EXPECT_EQ(file.environments, (std::vector<RestEnvironment>{staging, local}));
    const std::vector<SavedRequest>& opened = file.requests;
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], referenced);
    SavedRequest without_secrets = literal;
    without_secrets.headers[0].value.clear();
    without_secrets.authentication.password.clear();
    EXPECT_EQ(opened[1], without_secrets);

    // A method outside the known set must be refused by name when the file is opened, and not be
    // replaced by a default.
    std::ofstream(folder / "bad.json")
        << R"({"format": "pelworth-requests", "version": 1, "requests": [{"method": "PURGE"}]})";
    EXPECT_NE(failure_of([&] {
                  open_requests(folder / "bad.json");
              }).find("\"PURGE\" is not GET, POST, PUT, DELETE, PATCH or HEAD"),
              std::string::npos);
    EXPECT_THROW(open_requests(folder / "missing.json"), ConfigError);
}

TEST(RequestHeaders, SecretsAreKnownByNameOrByAReferenceInTheValue) {
    struct Case {
        const char* name;
        const char* value;
        bool secret;
    };
    // A name is judged by more than the word "Key": X-Api-Key is secret but Idempotency-Key is
    // not. A valid reference anywhere in the value also marks a harmless name such as X-Trace.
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
    // The same 2048 byte file passes a limit of 1 MiB and fails one of 1024 bytes, so only the
    // limit decides. The special files carry the usual limit and must be refused by kind, before a
    // read could block or run on without end.
    for (const Case& c : std::vector<Case>{
             {fifo, MOST_WHOLE_FILE_BYTES, "it is not a regular file"},
             {"/dev/zero", MOST_WHOLE_FILE_BYTES, "it is not a regular file"},
             {folder, MOST_WHOLE_FILE_BYTES, "it is a folder, not a file"},
             {folder / "big.json", 1024 * 1024, ""},
             {folder / "big.json", 1024, "it is larger than 1024 bytes"},
         }) {
        SCOPED_TRACE(c.file);
        const std::string failure = failure_of([&] { read_whole_file(c.file, c.most); });
        // An empty reason stands for success, which failure_of reports as "no failure".
        EXPECT_EQ(failure, c.failure.empty() ? "no failure"
                                             : "Cannot open " + c.file.string() + ": " + c.failure);
    }
}

}  // namespace

namespace {

// ${name} reads the chosen environment first, then the process's, in every part of a request.
TEST(RestEnvironments, FillTheUrlHeadersAndBodyBeforeTheProcessEnvironment) {
    ::setenv("PELWORTH_TEST_UNIT", "from-process", 1);
    ::setenv("PELWORTH_TEST_SECRET", "s-1", 1);
    // The token's value is itself a reference to a process variable, so it takes two steps to
    // reach "s-1": the chosen environment first, then the process environment.
    const RestEnvironment staging{"staging",
                                  {{"base_url", "http://127.0.0.1:9/v2"},
                                   {"unit", "unit-3"},
                                   {"token", "${PELWORTH_TEST_SECRET}"}}};
    // Keeps what the client echoes.
    class Kept : public Console {
      public:
        void write(std::string_view text) override { text_.append(text); }
        std::string text_;
    } console;
    RestClient rest(console);
    // The base address is set as a reference. It can only be filled in when prepare is given the
    // lookup.
    rest.set_base_url("${base_url}");
    const HttpRequest request = rest.prepare(
        RequestTypes::PATCH, "units/${unit}?also=${PELWORTH_TEST_UNIT}", R"({"u": "${unit}"})",
        {.headers = {{"X-Unit", "${unit}", true}},
         .authentication = {Authentication::Kind::bearer, "${token}", "", ""}},
        lookup_in(&staging));
    // The base has no slash at its end, so one is put between "/v2" and "units".
    // PELWORTH_TEST_UNIT is not in the chosen environment and so comes from the process.
    EXPECT_EQ(request.url, "http://127.0.0.1:9/v2/units/unit-3?also=from-process");
    EXPECT_EQ(request.json_body, R"({"u": "unit-3"})");
    EXPECT_EQ(request.headers,
              (std::vector<Header>{{"X-Unit", "unit-3"}, {"Authorization", "Bearer s-1"}}));
    // What is echoed is the body as written, never what a variable held.
    EXPECT_EQ(console.text_.find("s-1"), std::string::npos);
    // A name that neither environment knows stops the request instead of leaving the reference in
    // the address.
    EXPECT_THROW(rest.prepare(RequestTypes::GET, "${nowhere}", "", {}, lookup_in(&staging)),
                 RequestError);
    ::unsetenv("PELWORTH_TEST_UNIT");
    ::unsetenv("PELWORTH_TEST_SECRET");
}

// The curl text writes plain variables in and leaves every secret to the shell.
TEST(RestEnvironments, CurlCommandsNeverHoldASecret) {
    // Covers both kinds of secret variable: api_key is a reference, so its target REAL_KEY may be
    // named, while password holds a typed value that must never appear. The quote in unit tests
    // the escaping for the shell.
    const RestEnvironment local{"local",
                                {{"base_url", "http://127.0.0.1:9/"},
                                 {"unit", "it's-3"},
                                 {"api_key", "${REAL_KEY}"},
                                 {"password", "typed-in"}}};
    const SavedRequest request{
        RequestTypes::POST,
        "units/${unit}",
        R"({"key": "${api_key}", "pw": "${password}"})",
        {{"X-Api-Key", "k-literal", true}, {"X-Unit", "${unit}", true}, {"X-Off", "gone", false}},
        {Authentication::Kind::basic, "", "ann", "hunter2"}};
    const std::string curl = curl_command(request, "${base_url}", &local);
    // Plain text stands in single quotes, where the shell changes nothing. A quote inside closes
    // them, adds an escaped quote and opens them again, so it's-3 becomes it'\''s-3. Secrets stand
    // in double quotes, so the shell fills them in without splitting them. Their names come from
    // the header, as X-Api-Key gives X_API_KEY, from the password field, or from the variable.
    EXPECT_EQ(curl,
              "curl -sS \\\n  -X POST 'http://127.0.0.1:9/units/it'\\''s-3' \\\n"
              "  -H 'X-Api-Key: '\"${X_API_KEY}\" \\\n"
              "  -H 'X-Unit: it'\\''s-3' \\\n"
              "  -u 'ann:'\"${PASSWORD}\" \\\n"
              "  -H 'Content-Type: application/json' \\\n"
              "  --data-raw '{\"key\": \"'\"${REAL_KEY}\"'\", \"pw\": \"'\"${password}\"'\"}'\n");
    // "gone" is no secret but the value of a header that is switched off, which must not reach the
    // command either.
    for (const char* secret : {"k-literal", "hunter2", "typed-in", "gone"})
        EXPECT_EQ(curl.find(secret), std::string::npos) << secret;
}

}  // namespace
