/*
 * Exercises command line parsing, message rows, a writer with bounded memory, a banner printed on
 * a trigger text, and the escaping of control characters. Parsing and escaping are table driven: a
 * case struct holds input and expected results, and one TEST_P body runs for each case. The parser
 * writes to string streams that the test reads back, while the banner functions print to the
 * file-wide out, so those tests start a StdoutCapture before the call. The writer test works on a
 * real pipe with a reader thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include "app/options.h"
#include "core/payload/control_text.h"
#include "core/record/echo_writer.h"
#include "core/record/received_message.h"
#include "ee/tk.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

using namespace pelworth;

namespace {

// Used by the HiddenBanner tests. The command line tests declare local streams of the same name,
// which hide this one.
StandardOutput out;

struct CommandLineCase {
    std::vector<std::string> arguments;
    std::optional<int> exit_status;
    Options expected;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    for (const auto& argument : c.arguments) *os << "'" << argument << "' ";
}

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, ParsesAsTheParserShould) {
    std::ostringstream out;
    std::ostringstream err;
    const CommandLine result = parse_command_line(GetParam().arguments, out, err);
    EXPECT_EQ(result.exit_status, GetParam().exit_status) << err.str();
    if (GetParam().exit_status == 2) {
        EXPECT_TRUE(err.str().starts_with("usage: pelworth")) << err.str();
        EXPECT_NE(err.str().find("error: "), std::string::npos);
        EXPECT_EQ(out.str(), "");
    }
    // Asks whether a status is present, not whether it is nonzero: options are compared only when
    // parsing lets the program go on, so a case with status 0 would end here too.
    if (GetParam().exit_status) return;
    const Options& o = result.options;
    const Options& e = GetParam().expected;
    EXPECT_EQ(o.address, e.address);
    EXPECT_EQ(o.username, e.username);
    EXPECT_EQ(o.password, e.password);
    EXPECT_EQ(o.base_url, e.base_url);
    EXPECT_EQ(o.filter, e.filter);
    EXPECT_EQ(o.cafile, e.cafile);
    EXPECT_EQ(o.cert, e.cert);
    EXPECT_EQ(o.key, e.key);
}

// A long option may be shortened while it stays unique: --ke can only be --key, but --c fits both
// --cafile and --cert and is refused. Of two --filter values the last wins, giving b. A joined
// value starts after the first = sign, so --password=-secret=1 yields -secret=1. Stray words, a
// lone -- and a value for --help end with status 2.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTable,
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
        CommandLineCase{{"--c", "x"}, 2, {}}));

TEST(CommandLine, HelpPrintsUsageDescriptionAndEveryHelpText) {
    for (const std::string flag : {"-h", "--help", "--he"}) {
        std::ostringstream out;
        std::ostringstream err;
        const CommandLine result = parse_command_line({"--address", "x:1", flag}, out, err);
        EXPECT_EQ(result.exit_status, 0) << flag;
        for (const char* text :
             {"usage: pelworth", "Launches Pelworth",
              "The IP address and port of the broker <ip>:<port>", "Username for the broker",
              "Password for the broker", "Set the base url for API calls",
              "The topic to filter MQTT messages"})
            EXPECT_NE(out.str().find(text), std::string::npos) << flag << ": " << text;
    }
}

TEST(CommandLine, VersionPrintsTheProjectVersionAndEnds) {
    std::ostringstream out;
    std::ostringstream err;
    const CommandLine result = parse_command_line({"--filter", "a", "--version"}, out, err);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(out.str(), std::string("pelworth ") + PELWORTH_VERSION + "\n");
    EXPECT_EQ(err.str(), "");
}

// A row is a date column of 30 characters, a topic column of 100 and then the id. This date has 12
// characters but 13 bytes, because é takes two, so 18 spaces follow; padding by bytes would give
// 17 and shift the columns.
TEST(ReceivedMessage, RowPadsByCharactersAndNeverCuts) {
    const MessageId id{0x0123456789ab4def, 0x8123456789abcdef};
    const std::string date = "2026-12-15 é";
    EXPECT_EQ(message_row(date, "a/b", id),
              date + std::string(18, ' ') + "a/b" + std::string(97, ' ') + id.text());

    const std::string long_date(31, 'd');
    const std::string long_topic(100, 't');
    EXPECT_EQ(message_row(long_date, long_topic, id), long_date + long_topic + id.text());
    // An empty date still fills its 30 columns. Padding is counted after escaping: the date with a
    // line feed and a tab below grows to seven characters and gets 23 spaces.
    EXPECT_EQ(message_row("", "t", id),
              std::string(30, ' ') + "t" + std::string(99, ' ') + id.text());

    // A row is one line: line ends, tabs and controls in the date or topic show as escapes.
    EXPECT_EQ(message_row("a\nb\tc", "t/\x1b", id),
              "a\\nb\\tc" + std::string(23, ' ') + "t/\\x1b" + std::string(94, ' ') + id.text());

    const ReceivedMessage kept{.id = id, .topic = "t", .payload = R"({"v": 1, "date": "d"})"};
    EXPECT_EQ(kept.row(), message_row("d", "t", id));
    const ReceivedMessage malformed{.id = id, .topic = "t", .payload = "[]", .malformed = true};
    EXPECT_EQ(malformed.row(), "Malformed Message");
}

// A row reads its payload only up to the date: the object's first member "date", a text.
TEST(ReceivedMessage, TheRowDateIsReadUpToTheDateAlone) {
    // An empty optional means that no row date is found. Dates in nested arrays and objects are
    // passed over, and of two top-level dates the first wins. Text cut off after the date's
    // closing quote still gives the date; a cut inside the name or value gives nothing, as does a
    // date that is a number.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"date": "d"})", "d"},
        {R"({"a": [1, {"date": "inner"}], "b": {"date": "no"}, "date": "yes"})", "yes"},
        {R"({"date": "first", "date": "second"})", "first"},
        {R"({"date": "a\nb\u00e9"})", "a\nb\u00e9"},
        {R"({"date": "d", "rest": [)", "d"},  // the first part of a long payload
        {R"({"a": 1, "dat)", std::nullopt},
        {R"({"date": "cut)", std::nullopt},
        {R"({"date": 5})", std::nullopt},
        {R"([{"date": "d"}])", std::nullopt},
        {R"("date")", std::nullopt},
    };
    for (const auto& [compact, date] : cases) EXPECT_EQ(leading_row_date(compact), date) << compact;
}

// An output that nobody reads holds a bounded amount, echo blocks and other lines alike; once it
// moves, one line counts what was dropped, and nothing else is missing.
TEST(EchoWriter, AnUnreadOutputHoldsABoundedAmountAndCountsWhatItDropped) {
    // The input has to dwarf what may be held: 20000 lines of 208 to 212 bytes and 5000 blocks of
    // 324 make about 5.8 MB, so a writer bounded to this capacity must drop most of it.
    constexpr std::size_t CAPACITY = 64 * 1024;
    constexpr int LINES = 20000;
    constexpr int BLOCKS = 5000;
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // The pipe takes in bytes of its own before writes to it stall, so its real size is part of
    // the bound checked below.
    const auto pipe_size = static_cast<std::size_t>(::fcntl(pipe_ends[1], F_GETPIPE_SZ));
    std::string drained;
    {
        EchoWriter writer(pipe_ends[1], CAPACITY);
        for (int i = 0; i < LINES; ++i)
            writer.print_line("line " + std::to_string(i) + " " + std::string(200, 'x'));
        for (int i = 0; i < BLOCKS; ++i)
            writer.echo("RECEIVED: " + std::string(300, 'b') + "\nTOPIC: t\n---\n");
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
                drained.append(buffer, static_cast<std::size_t>(n));
        });
        writer.print_line("last");
        // The order matters: flush sends what is still held, closing the write end lets the
        // reader's read return 0, and only then can join return. Joining before the close would
        // wait forever. After the join, drained can be read without a lock.
        EXPECT_TRUE(writer.flush(std::chrono::seconds(30)));
        ::close(pipe_ends[1]);
        reader.join();
    }
    ::close(pipe_ends[0]);
    EXPECT_LE(drained.size(), pipe_size + 2 * CAPACITY + 1024);
    // One note each time output moved again after drops; how many depends on the machine's pace.
    const std::regex note(
        R"(\[(?:(\d+) echo blocks)?(?: and )?(?:(\d+) other lines)? dropped while standard output was not read\]\n)");
    std::size_t dropped_blocks = 0;
    std::size_t dropped_lines = 0;
    for (auto it = std::sregex_iterator(drained.begin(), drained.end(), note);
         it != std::sregex_iterator(); ++it) {
        // A note may name only blocks or only lines. matched is asked first because std::stoul
        // throws on the empty text of an unmatched group.
        if ((*it)[1].matched) dropped_blocks += std::stoul((*it)[1]);
        if ((*it)[2].matched) dropped_lines += std::stoul((*it)[2]);
    }
    // Without any drop the sums below would hold trivially and say nothing about the notes.
    EXPECT_GT(dropped_blocks + dropped_lines, 0u) << drained.substr(0, 200);
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = drained.find(what); at != std::string::npos;
             at = drained.find(what, at + 1))
            ++n;
        return n;
    };
    // The line feed ties a hit to the start of a line, so a line that opens the whole output is
    // added separately. Arrived and dropped must add up: if 600 lines came through, the notes have
    // to account for 19400.
    EXPECT_EQ(count("\nline ") + (drained.starts_with("line ") ? 1 : 0) + dropped_lines,
              static_cast<std::size_t>(LINES));
    EXPECT_EQ(count("RECEIVED: ") + dropped_blocks, static_cast<std::size_t>(BLOCKS));
    EXPECT_TRUE(drained.ends_with("last\n"));
}

// The banner is kept only in its scrambled form; the test knows the digest of what it prints.
constexpr std::string_view PRINTED_BANNER_DIGEST =
    "a832a870a86d6a74fbbdf9975ccfbe074b8d875d4cee47f2f7c73f3627695504"
    "e32cb54fd0d456688d9a7c5cadfdcbddbf58cac0ed318c8b180f8e51a7b98662";

TEST(HiddenBanner, TriggerInAnyCasePrintsTheBannerLineByLine) {
    for (const std::string trigger : {"@#%&*!halvoric", "@#%&*!HaLvOrIc"}) {
        std::string printed;
        {
            test_support::StdoutCapture capture;
            ee::_execute_tk(trigger, out);
            printed = capture.text();
        }
        EXPECT_EQ(ee::sha512_hex(printed), PRINTED_BANNER_DIGEST) << trigger;
        EXPECT_EQ(test_support::split_lines(printed).size(), 9u);
        EXPECT_TRUE(printed.ends_with("~~~\n"));
    }
}

// The whole text has to match: a prefix, a text one letter short and the trigger with a trailing
// space stay silent. One capture spans the loop, so a single check covers all five texts.
TEST(HiddenBanner, AnyOtherTextPrintsNothing) {
    test_support::StdoutCapture capture;
    for (const std::string text :
         {"", "@#%&*", "@#%&*!halvori", "127.0.0.1:1883", "@#%&*!halvoric "})
        ee::_execute_tk(text, out);
    EXPECT_EQ(capture.text(), "");
}

TEST(HiddenBanner, EveryPieceBetweenLineFeedsIsALine) {
    test_support::StdoutCapture capture;
    ee::print_lines("a\nb", out);
    ee::print_lines("c\n", out);
    EXPECT_EQ(capture.text(), "a\nb\nc\n\n");
}

struct EscapeCase {
    std::string text;
    // Line feeds and tabs stay as they are here, but a carriage return becomes an escape.
    std::string on_terminal;
    // A backslash is doubled, so it can't be mistaken for the start of an escape.
    std::string in_log;
    // The backslash stays single, but the separators U+2028 and U+2029 are escaped as well.
    std::string in_row;
};

// Prints an escaped form, since the raw text could send live control sequences to the terminal
// that shows the test results.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.on_terminal; }

class ControlEscapeTable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ControlEscapeTable, WritesControlsAsVisibleEscapes) {
    EXPECT_EQ(escape_controls(GetParam().text, ControlEscapes::terminal), GetParam().on_terminal);
    EXPECT_EQ(escape_controls(GetParam().text, ControlEscapes::log_field), GetParam().in_log);
    EXPECT_EQ(escape_controls(GetParam().text, ControlEscapes::one_line), GetParam().in_row);
}

// The text with a NUL needs its explicit length of 4, because a plain literal would end before the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, ControlEscapeTable,
    ::testing::Values(
        EscapeCase{"plain é \u00a0 ~", "plain é \u00a0 ~", "plain é \u00a0 ~", "plain é \u00a0 ~"},
        EscapeCase{"\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07",
                   "\\x1b]0;title\\x07"},
        EscapeCase{"\x1b[2J", "\\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
        EscapeCase{"a\rRECEIVED: x", "a\\x0dRECEIVED: x", "a\\rRECEIVED: x", "a\\rRECEIVED: x"},
        EscapeCase{"line\nnext\ttab\\", "line\nnext\ttab\\", "line\\nnext\\ttab\\\\",
                   "line\\nnext\\ttab\\"},
        EscapeCase{std::string("nul\0", 4), "nul\\x00", "nul\\x00", "nul\\x00"},
        EscapeCase{"del\x7f", "del\\x7f", "del\\x7f", "del\\x7f"},
        EscapeCase{"\u0080 \u009b[1m \u009f", "\\u0080 \\u009b[1m \\u009f",
                   "\\u0080 \\u009b[1m \\u009f", "\\u0080 \\u009b[1m \\u009f"},
        EscapeCase{"\x1f\x01", "\\x1f\\x01", "\\x1f\\x01", "\\x1f\\x01"},
        EscapeCase{"p\u2028q\u2029r\u2027", "p\u2028q\u2029r\u2027", "p\u2028q\u2029r\u2027",
                   "p\\u2028q\\u2029r\u2027"}));

// ß grows to SS, so the result can have more characters than the input.
TEST(HiddenBanner, UpperCasingIsFullUnicode) {
    EXPECT_EQ(ee::upper_case("straße içi"), "STRASSE IÇI");
}

}  // namespace
