/*
 * Starts the built program as a child process in a fresh folder and judges it from outside: exit
 * status, output, log files, signal masks and what /proc shows. Tests that need messages start a
 * broker and repeat a probe until its echo appears, which proves that the program is connected and
 * subscribed before the real messages go out. Tests that send a catchable signal first wait until
 * the program handles it or has visibly begun its work.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "core/client/mqtt_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_publisher.h"
#include "support/test_subscriber.h"
#include "support/wait.h"

using namespace pelworth::test_support;

namespace {

const std::string PROGRAM = PELWORTH_PROGRAM;

// An empty `part` is found in every text, so an empty expectation in a table of cases checks
// nothing.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Program, HelpAndRejectedCommandLinesEndAtOnce) {
    TempWorkingDir dir;
    // `out` and `err` are parts to look for, not whole outputs; an empty one accepts anything.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // Each rejected line must fail for its own reason: `--address --username` must not take the
    // second option as the address, and `--key` must ask for its certificate although the key file
    // does not exist either.
    const Case cases[] = {
        {{"--help"}, 0, "Launches Pelworth", ""},
        {{"--bogus"}, 2, "", "usage: pelworth"},
        {{"--address"}, 2, "", "error:"},
        {{"stray"}, 2, "", "error:"},
        {{"--address", "--username"}, 2, "", "argument --address: expected one argument"},
        {{"--cafile", "/nonexistent/ca.pem"},
         2,
         "",
         "error: --cafile /nonexistent/ca.pem: cannot be read: No such file or directory"},
        {{"--key", "/nonexistent/k.pem"},
         2,
         "",
         "error: --key /nonexistent/k.pem: needs its certificate"},
        {{"--header", "no colon"},
         2,
         "",
         "error: argument --header: a header is written \"Name: value\", with a colon after the "
         "name"},
        {{"--mqtt-version", "4"},
         2,
         "",
         "error: argument --mqtt-version: invalid choice: '4' (choose from '3.1.1', '5')"}};
    for (const Case& c : cases) {
        ChildProcess child(PROGRAM, c.arguments, dir.path());
        EXPECT_EQ(child.wait(), c.status) << c.arguments.front();
        EXPECT_TRUE(contains(child.out(), c.out)) << child.out();
        EXPECT_TRUE(contains(child.err(), c.err)) << child.err();
        // The empty `out` of these cases would match any text, so silence on standard output needs
        // its own check.
        if (c.status == 2) {
            EXPECT_EQ(child.out(), "");
        }
    }
    EXPECT_TRUE(dir.log_files().empty());
}

// Under nohup a closed terminal is ignored: the program goes on until it is told to end.
// Without a display the program says why and exits with status 1, rather than aborting.
TEST(Program, WithoutADisplayTheWindowIsRefusedWithAReason) {
    TempWorkingDir dir;
    // The xcb platform needs an X display, so without the two variables Qt has no screen to open
    // even on a machine that has one.
    ChildProcess program(PELWORTH_PROGRAM, {}, dir.path(), {.before_start = [] {
                             ::unsetenv("DISPLAY");
                             ::unsetenv("WAYLAND_DISPLAY");
                             ::setenv("QT_QPA_PLATFORM", "xcb", 1);
                         }});
    EXPECT_EQ(program.wait(30000), 1);
    EXPECT_NE(program.err().find("pelworth: the window cannot be opened: "), std::string::npos)
        << program.err();
}

TEST(Program, UnderNohupAClosedTerminalIsIgnored) {
    TempWorkingDir dir;
    ChildProcess child(PROGRAM, {}, dir.path(), {.before_start = [] { signal(SIGHUP, SIG_IGN); }});
    // Once SIGTERM is handled, the program has set up its signals and the masks are worth reading.
    ASSERT_TRUE(child.await_signal_handling(SIGTERM));
    // Blocked, SIGHUP would wait to be taken as a request to end; ignored, it is dropped.
    const std::uint64_t hangup = std::uint64_t{1} << (SIGHUP - 1);
    // Signal n is bit n - 1 of the mask: SIGTERM is 15, so this is bit 14, and SIGHUP is 1, so its
    // mask is bit 0.
    const std::uint64_t terminate = std::uint64_t{1} << (SIGTERM - 1);
    // Starting a thread blocks every signal for a moment: the lasting mask is the one to see.
    EXPECT_TRUE(wait_until([&] {
        const std::uint64_t blocked = child.signal_mask("SigBlk");
        // SIGTERM blocked shows that the program's own mask is in force; only then does a clear
        // SIGHUP bit mean something.
        return (blocked & terminate) != 0 && (blocked & hangup) == 0;
    }));
    // The ignored state inherited at the start must survive the program's own signal setup.
    EXPECT_EQ(child.signal_mask("SigIgn") & hangup, hangup);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0) << child.err();
}

// Ctrl+C, a kill and a closed terminal all end the program in order, with status 0.
TEST(Program, AnInterruptBeforeAnyMessageEndsWithStatusZeroAndNoLog) {
    // A new folder and a new process for each signal, so that no run can leave a log for the next.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        TempWorkingDir dir;
        ChildProcess child(PROGRAM, {}, dir.path());
        ASSERT_TRUE(child.await_signal_handling(signal));
        child.signal(signal);
        EXPECT_EQ(child.wait(), 0) << strsignal(signal) << ": " << child.err();
        EXPECT_TRUE(dir.log_files().empty());
    }
}

TEST(Program, EchoesAndLogsEveryMessageAndEndsWholeOnAnInterruptMidStream) {
    TempWorkingDir dir;
    TestBroker broker;
    // The filter matches none of the topics published here, yet echo and log are expected in full,
    // so it must not narrow either. `--addr` also tries a shortened option name.
    ChildProcess child(PROGRAM, {"--addr", broker.address(), "--filter", "none/of/these"},
                       dir.path());
    TestPublisher publisher(broker.port());
    ASSERT_TRUE(wait_until([&] {
        // The probe holds only a date. The first row expected below is d1, so the test relies on
        // such a message being echoed without leaving a row.
        publisher.publish("unit/trellum/0", R"({"date": "probe"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return contains(child.out(), "TOPIC: unit/trellum/0");
    }));
    // 0xC3 opens a two-byte UTF-8 character, but 0x28 cannot continue one, so the payload is not
    // valid text and must not be echoed.
    publisher.publish("bad", "\xC3\x28");
    // In the raw string `\t` is a backslash and a t, the JSON escape for a tab. The echo repeats
    // it as sent, and the log must write it escaped too, as a real tab would split the field.
    publisher.publish("site/1", R"({"date": "d1", "id": 1, "note": "tab\there"})");
    for (int i = 2; i <= 2000; ++i)
        publisher.publish(
            "site/" + std::to_string(i),
            R"({"date": "d)" + std::to_string(i) + R"(", "id": )" + std::to_string(i) + "}");
    // Message 1000 of 2000 is the halfway mark, so the hangup is meant to arrive while messages
    // are still being worked on.
    ASSERT_TRUE(wait_until([&] { return contains(child.out(), "TOPIC: site/1000\n"); }));
    // The terminal closes.
    child.signal(SIGHUP);
    EXPECT_EQ(child.wait(), 0) << child.err();

    const std::string out = child.out();
    EXPECT_TRUE(contains(
        out,
        "RECEIVED: {\"date\": \"d1\", \"id\": 1, \"note\": \"tab\\there\"}\nTOPIC: site/1\n"
        "------------------------\n"));
    EXPECT_FALSE(contains(out, "TOPIC: bad\n"));
    const auto files = dir.log_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string log = read_file(files.front());
    EXPECT_TRUE(log.ends_with('\n'));
    const auto lines = split_lines(log);
    EXPECT_EQ(
        lines[0],
        "date\ttopic\tid\tnote\tschedule_active\tbattery\tloiter_time_remaining\tsignal_strength");
    // Eight columns need seven tabs: three between the filled fields and four for the columns this
    // payload has no value for.
    EXPECT_EQ(lines[1], "d1\tsite/1\t1\ttab\\there\t\t\t\t");
    // The header and at least the 1000 messages already seen in the echo.
    EXPECT_GE(lines.size(), 1001u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 7) << lines[i];
        // Row i must hold message i, which rules out gaps, repeats and swaps; a row for the probe
        // or the bad payload would shift them all.
        EXPECT_TRUE(
            lines[i].starts_with("d" + std::to_string(i) + "\tsite/" + std::to_string(i) + "\t"))
            << lines[i];
    }
}

// A publisher's control sequences reach a terminal as visible escapes; a file or a pipe gets the
// bytes exactly as received.
TEST(Program, ControlSequencesReachATerminalOnlyAsEscapes) {
    // Holds ESC, BEL, a carriage return and U+009B, which is the bytes C2 9B in UTF-8. The literal
    // is split before `1m` because the hex escape would otherwise take the 1 as another digit.
    const std::string hostile =
        "{\"date\": \"\x1b]0;owned\x07\x1b[2J\rRECEIVED: forged\xc2\x9b"
        "1m\"}";
    TestBroker broker;
    TempWorkingDir dir;
    int terminal = -1;
    int terminal_side = -1;
    ASSERT_EQ(openpty(&terminal, &terminal_side, nullptr, nullptr, nullptr), 0);
    termios settings{};
    tcgetattr(terminal_side, &settings);
    settings.c_oflag &=
        ~static_cast<tcflag_t>(OPOST);  // the terminal's bytes, without line-end translation
    tcsetattr(terminal_side, TCSANOW, &settings);
    ChildProcess on_terminal(
        PROGRAM, {"--address", broker.address()}, dir.path(),
        {.before_start = [terminal_side] { dup2(terminal_side, STDOUT_FILENO); }});
    // Only after the child has started, since the child needs this descriptor for its `dup2`.
    close(terminal_side);
    ChildProcess on_file(PROGRAM, {"--address", broker.address()}, dir.path());
    TestPublisher publisher(broker.port());
    std::string seen;
    // Whether both programs have echoed `topic`, reading what reached the terminal so far.
    const auto both_echoed = [&](const std::string& topic) {
        char buffer[4096];
        pollfd ready{terminal, POLLIN, 0};
        // A timeout of 0 returns at once when nothing is waiting, so `read` is not called on an
        // idle terminal, where it would block. `seen` keeps growing across calls, as an echo can
        // arrive in pieces.
        while (poll(&ready, 1, 0) > 0) {
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return contains(seen, "TOPIC: " + topic) && contains(on_file.out(), "TOPIC: " + topic);
    };
    ASSERT_TRUE(wait_until([&] {
        publisher.publish("probe", R"({"date": "probe"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return both_echoed("probe");
    }));
    publisher.publish("evil", hostile);
    ASSERT_TRUE(wait_until([&] { return both_echoed("evil"); }));
    on_terminal.signal(SIGINT);
    on_file.signal(SIGINT);
    EXPECT_EQ(on_terminal.wait(), 0);
    EXPECT_EQ(on_file.wait(), 0);
    // Kept open until the program has ended, because writes to a terminal fail once its other side
    // is closed.
    close(terminal);

    EXPECT_TRUE(contains(
        seen,
        "RECEIVED: {\"date\": \"\\x1b]0;owned\\x07\\x1b[2J\\x0dRECEIVED: forged\\u009b1m\"}\n"
        "TOPIC: evil\n------------------------\n"))
        << seen;
    // Covers everything the terminal received during the run, not just the one echo.
    EXPECT_EQ(seen.find('\x1b'), std::string::npos);
    EXPECT_TRUE(contains(on_file.out(), "RECEIVED: " + hostile + "\nTOPIC: evil\n"));
}

// The password can come from the environment, so that it never appears in the process list.
// However the password is given, it works and the process list never shows it: the environment
// variable is gone and an argument is overwritten once parsed.
TEST(Program, ThePasswordIsAcceptedAndNotInTheProcessList) {
    TestBroker broker(TestBroker::Login{"tester", "s3cret-pass"});
    // The empty entry stands for the environment variable; the others give the password as a
    // separate argument and joined to a shortened option.
    const std::vector<std::vector<std::string>> ways = {
        {}, {"--password", "s3cret-pass"}, {"--pass=s3cret-pass"}};
    for (const auto& way : ways) {
        TempWorkingDir dir;
        std::vector<std::string> arguments = {"--address", broker.address(), "--username",
                                              "tester"};
        arguments.insert(arguments.end(), way.begin(), way.end());
        ChildProcess program(PROGRAM, arguments, dir.path(), {.before_start = [&way] {
                                 if (way.empty()) setenv("PELWORTH_PASSWORD", "s3cret-pass", 1);
                             }});
        TestPublisher publisher(broker.port(), "tester", "s3cret-pass");
        // The echo shows that the login worked and that the arguments have been parsed, so /proc
        // is not read too early.
        EXPECT_TRUE(wait_until([&] {
            publisher.publish("auth/ok", R"({"date": "d"})");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return contains(program.out(), "TOPIC: auth/ok\n");
        }));
        const std::string proc = "/proc/" + std::to_string(program.pid());
        const std::string command_line = read_file(proc + "/cmdline");
        // Shows that the command line was really read, so that the missing password below means
        // something.
        EXPECT_TRUE(contains(command_line, "tester"));
        EXPECT_FALSE(contains(command_line, "s3cret")) << testing::PrintToString(way);
        // /proc shows the environment block the process started with, which `unsetenv` alone does
        // not wipe.
        EXPECT_FALSE(contains(read_file(proc + "/environ"), "s3cret"));
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }
}

// A process that holds a broker password cannot be dumped: a core file would hold it.
TEST(Program, HoldingAPasswordKeepsTheProcessOutOfCoreDumps) {
    TempWorkingDir dir;
    const int refused_port = free_loopback_port();
    for (const bool with_password : {false, true}) {
        // Runs in a child because the dumpable flag belongs to the whole process: each case starts
        // afresh and the test process keeps its own.
        ChildProcess child(
            [&] {
                pelworth::StandardOutput out;
                pelworth::MqttClient client(out);
                // Nothing listens on the port, so the attempt is expected to fail; only its effect
                // on the flag matters.
                try {
                    client.connect_to_broker(
                        "127.0.0.1", std::to_string(refused_port), "tester",
                        with_password ? std::optional<std::string>("s3cret") : std::nullopt);
                } catch (const std::exception&) {
                }
                return prctl(PR_GET_DUMPABLE);
            },
            dir.path());
        // The flag is the exit status: 1 means dumpable, 0 not. The run without a password shows
        // that the flag is not simply 0 from the start.
        EXPECT_EQ(child.wait(), with_password ? 0 : 1);
    }
}

}  // namespace

namespace {

// A saved profile gives the window its broker, client id, keepalive and last will.
TEST(Program, ConnectsWithASavedProfileAndLeavesItsLastWill) {
    TempWorkingDir dir;
    TestBroker broker;
    const std::string config = (dir.path() / "config").string();
    // The folder must exist first, as `ofstream` does not create one.
    std::filesystem::create_directories(config + "/pelworth");
    std::ofstream(config + "/pelworth/profiles.json")
        << R"({"format": "pelworth-profiles", "version": 1, "profiles": [{"name": "lab",
              "address": ")"
        << broker.address() << R"(", "client_id": "bench-7", "keepalive": 5,
              "will": {"topic": "units/7/state", "payload": "gone", "qos": 1}}]})";
    const auto with_config = [config] { ::setenv("XDG_CONFIG_HOME", config.c_str(), 1); };
    // Subscribed before the kill, so that it is there when the broker publishes the will.
    TestSubscriber watcher(broker.port(), "units/7/state");
    ChildProcess child(PROGRAM, {"--profile", "lab"}, dir.path(), {.before_start = with_config});
    // The client id and `k5` match `client_id` and `keepalive` in the profile, so both reached the
    // broker.
    ASSERT_TRUE(wait_until([&] { return contains(broker.log(), " as bench-7 (p2, c1, k5"); }))
        << broker.log() << child.err();
    // SIGKILL leaves no chance to send a DISCONNECT, after which the broker would discard the will
    // instead of publishing it.
    child.signal(SIGKILL);
    child.wait();
    ASSERT_TRUE(watcher.await(1));
    EXPECT_EQ(watcher.seen()[0].payload, "gone");

    ChildProcess unknown(PROGRAM, {"--profile", "nowhere"}, dir.path(),
                         {.before_start = with_config});
    EXPECT_EQ(unknown.wait(), 2);
    EXPECT_TRUE(contains(unknown.err(), "argument --profile: no profile is named 'nowhere'"))
        << unknown.err();
}

}  // namespace
