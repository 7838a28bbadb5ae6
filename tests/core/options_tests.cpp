/*
 * Checks how the program's arguments become options, or an exit status when it should not go on.
 * parse_command_line gets the words and two string streams, so a test can see what would be
 * printed and on which stream. A table covers accepted and refused command lines through one
 * parameterised test, while help and version, which end with status 0, have tests of their own for
 * their output.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"

using namespace pelworth;

namespace {

// An empty exit_status means the program goes on with the parsed options, and only then is
// expected compared. Rows with status 2 leave expected as {}.
struct CommandLineCase {
    std::vector<std::string> arguments;
    std::optional<int> exit_status;
    pelworth::Options expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandLineCase. The quotes keep an empty argument visible in a failure's output, as in
// '--base-url' ''.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    for (const auto& argument : c.arguments) *os << "'" << argument << "' ";
}

// The suite's fixture takes the name Options, so the parsed options are pelworth::Options here.
class Options : public ::testing::TestWithParam<CommandLineCase> {};

// A refused command line has to put its usage and error on err and leave out empty, so that a
// caller reading standard output never gets an error text mixed in.
TEST_P(Options, ParsesAsTheParserShould) {
    std::ostringstream out;
    std::ostringstream err;
    const CommandLine result = parse_command_line(GetParam().arguments, out, err);
    EXPECT_EQ(result.exit_status, GetParam().exit_status) << err.str();
    if (GetParam().exit_status == 2) {
        EXPECT_TRUE(err.str().starts_with("usage: pelworth")) << err.str();
        EXPECT_NE(err.str().find("error: "), std::string::npos);
        EXPECT_EQ(out.str(), "");
    }
    // Tests whether there is a status at all, not whether it is nonzero, so a row with status 0
    // would end here too.
    if (GetParam().exit_status) return;
    // Every field, so that an option parsed into the wrong place or not at all is caught.
    EXPECT_TRUE(result.options == GetParam().expected);
}

// A long option may be shortened while only one option fits: --ke is key, but --c could be cafile
// or cert and is refused. Given twice, --filter keeps its last value, b, while --header collects
// both. Fields a row does not name keep their defaults, so the comparison also catches an option
// that changes one it should not. Designated initialisers must follow the order in which the
// struct declares its fields.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Options,
    ::testing::Values(
        CommandLineCase{{}, std::nullopt, {}},
        CommandLineCase{{"--address", "127.0.0.1:1883", "--username", "u", "--password", "p",
                         "--base-url", "http://127.0.0.1:9/", "--filter", "a/#"},
                        std::nullopt,
                        {.address = "127.0.0.1:1883",
                         .username = "u",
                         .password = "p",
                         .base_url = "http://127.0.0.1:9/",
                         .filter = "a/#"}},
        CommandLineCase{{"--cafile", "ca.pem", "--cert=c.pem", "--key", "k.pem"},
                        std::nullopt,
                        {.cafile = "ca.pem", .cert = "c.pem", .key = "k.pem"}},
        CommandLineCase{{"--address=127.0.0.1:1"}, std::nullopt, {.address = "127.0.0.1:1"}},
        CommandLineCase{
            {"--addr", "h:1", "--user=me"}, std::nullopt, {.address = "h:1", .username = "me"}},
        CommandLineCase{{"--filter", "a", "--filter", "b"}, std::nullopt, {.filter = "b"}},
        CommandLineCase{{"--base-url", ""}, std::nullopt, {.base_url = ""}},
        CommandLineCase{{"--bogus", "x"}, 2, {}}, CommandLineCase{{"--address"}, 2, {}},
        CommandLineCase{{"positional"}, 2, {}}, CommandLineCase{{"--filter", "a", "extra"}, 2, {}},
        CommandLineCase{{"-a", "x"}, 2, {}},
        // A separate word that starts with "-" is a missing value; after "=" all is the value.
        CommandLineCase{{"--address", "--username"}, 2, {}},
        CommandLineCase{{"--filter", "-x"}, 2, {}},
        CommandLineCase{{"--username", "u", "--password", "-p"}, 2, {}},
        CommandLineCase{{"--filter=-x"}, std::nullopt, {.filter = "-x"}},
        CommandLineCase{{"--username=u", "--password=-secret=1"},
                        std::nullopt,
                        {.username = "u", .password = "-secret=1"}},
        CommandLineCase{{"--base-url="}, std::nullopt, {.base_url = ""}},
        CommandLineCase{{"--filter="}, std::nullopt, {.filter = ""}},
        CommandLineCase{{"--help=x"}, 2, {}}, CommandLineCase{{"--"}, 2, {}},
        CommandLineCase{{"--ke", "k"}, std::nullopt, {.key = "k"}},
        CommandLineCase{{"--c", "x"}, 2, {}},
        // --header may be given again and again, and keeps every one; --he could be --help too.
        CommandLineCase{
            {"--header", "A: 1", "--head=B: 2"}, std::nullopt, {.header = {"A: 1", "B: 2"}}},
        CommandLineCase{{"--he", "x"}, 2, {}},
        CommandLineCase{{"--mqtt-version", "5"}, std::nullopt, {.mqtt_version = "5"}},
        // Conflicts between these are the program's to refuse; the parser takes each as given.
        CommandLineCase{{"--record", "new.sqlite", "--open", "old.sqlite", "--replay", "r.sqlite",
                         "--speed", "max", "--topic-rewrite", "a/=b/"},
                        std::nullopt,
                        {.record = "new.sqlite",
                         .open = "old.sqlite",
                         .replay = "r.sqlite",
                         .speed = "max",
                         .topic_rewrite = "a/=b/"}}));

// A plain TEST can share the name Options with the parameterised tests because those run under
// Arguments/Options.
TEST(Options, HelpPrintsUsageDescriptionAndEveryHelpText) {
    // --hel is the shortest form that can only be help, since --he also fits --header and is
    // refused in the table above.
    for (const std::string flag : {"-h", "--help", "--hel"}) {
        std::ostringstream out;
        std::ostringstream err;
        // Help comes after a valid option here, so it must end the run with status 0 even when
        // other options were given.
        const CommandLine result = parse_command_line({"--address", "x:1", flag}, out, err);
        EXPECT_EQ(result.exit_status, 0) << flag;
        // Each text is looked for by itself, so the order and layout of the help may change
        // without breaking the test, but the wording may not, nor may a line break fall inside one
        // of these texts.
        for (const char* text :
             {"usage: pelworth", "Launches Pelworth",
              "The IP address and port of the broker <ip>:<port>", "Username for the broker",
              "Password for the broker", "Set the base url for API calls",
              "The topic to filter MQTT messages"})
            EXPECT_NE(out.str().find(text), std::string::npos) << flag << ": " << text;
    }
}

// Unlike the help, the output is compared whole: one line with the name, a blank and the version,
// and nothing on err. The expected text is built from PELWORTH_VERSION, so no version number is
// repeated here.
TEST(Options, VersionPrintsTheProjectVersionAndEnds) {
    std::ostringstream out;
    std::ostringstream err;
    const CommandLine result = parse_command_line({"--filter", "a", "--version"}, out, err);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(out.str(), std::string("pelworth ") + PELWORTH_VERSION + "\n");
    EXPECT_EQ(err.str(), "");
}

}  // namespace
