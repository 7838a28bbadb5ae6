/*
 * Starts the program as a child process in a temporary directory and checks its exit status, its
 * two output streams and the log files it leaves. Two tests cover command lines that end at once
 * and an interrupt with no message sent. The third streams numbered messages and interrupts after
 * half of them have been echoed. Its order matters: a probe shows that messages arrive, then come
 * the stream, the signal and the wait, and the output and log are checked after the child has
 * ended.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "support/child_process.h"
#include "support/publisher.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/wait.h"

using namespace pelworth::test_support;

namespace {

const std::string PROGRAM = PELWORTH_PROGRAM;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Program, HelpAndRejectedCommandLinesEndAtOnce) {
    TempWorkingDir dir;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {{{"--help"}, 0, "Launches Pelworth", ""},
                          {{"--bogus"}, 2, "", "usage: pelworth"},
                          {{"--address"}, 2, "", "error:"},
                          {{"stray"}, 2, "", "error:"}};
    for (const Case& c : cases) {
        ChildProcess child(PROGRAM, c.arguments, dir.path());
        EXPECT_EQ(child.wait(), c.status) << c.arguments.front();
        // An empty expected part is found in any text, so "" checks nothing here; the status 2
        // cases compare standard output with "" separately.
        EXPECT_TRUE(contains(child.out(), c.out)) << child.out();
        EXPECT_TRUE(contains(child.err(), c.err)) << child.err();
        if (c.status == 2) {
            EXPECT_EQ(child.out(), "");
        }
    }
    EXPECT_TRUE(dir.log_files().empty());
}

TEST(Program, AnInterruptBeforeAnyMessageEndsWithStatusZeroAndNoLog) {
    TempWorkingDir dir;
    ChildProcess child(PROGRAM, {}, dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_TRUE(dir.log_files().empty());
}

TEST(Program, EchoesAndLogsEveryMessageAndEndsWholeOnAnInterruptMidStream) {
    TempWorkingDir dir;
    TestBroker broker;
    // The probe below does not match this filter and must still be echoed, so giving a filter must
    // not shut out other topics.
    ChildProcess child(PROGRAM, {"--addr", broker.address(), "--filter", "none/of/these"}, dir.path());
    Publisher publisher(broker.port());
    ASSERT_TRUE(wait_until([&] {
        publisher.publish("unit/trellum/0", R"({"date": "probe"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return contains(child.out(), "TOPIC: unit/trellum/0");
    }));
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the payload is not
    // valid text. The checks below expect neither an echo nor a log row for it.
    publisher.publish("bad", "\xC3\x28");
    publisher.publish("site/1", R"({"date": "d1", "id": 1, "note": "tab\there"})");
    for (int i = 2; i <= 2000; ++i)
        publisher.publish("site/" + std::to_string(i), R"({"date": "d)" + std::to_string(i) + R"(", "id": )" +
                                                             std::to_string(i) + "}");
    ASSERT_TRUE(wait_until([&] { return contains(child.out(), "TOPIC: site/1000\n"); }));
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 0) << child.err();

    const std::string out = child.out();
    EXPECT_TRUE(contains(out, "RECEIVED: {\"date\": \"d1\", \"id\": 1, \"note\": \"tab\\there\"}\nTOPIC: site/1\n"
                              "------------------------\n"));
    EXPECT_FALSE(contains(out, "TOPIC: bad\n"));
    const auto files = dir.log_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string log = read_file(files.front());
    EXPECT_TRUE(log.ends_with('\n'));
    const auto lines = split_lines(log);
    EXPECT_EQ(lines[0], "date\ttopic\tid\tnote\tschedule_active\tbattery\tloiter_time_remaining\tsignal_strength");
    // The tab inside the note is logged as a backslash and a t, so it adds no column: eight
    // columns give seven tabs in every row.
    EXPECT_EQ(lines[1], "d1\tsite/1\t1\ttab\\there\t\t\t\t");
    // The signal follows the echo of message 1000, so at least the header and 1000 rows must be
    // there.
    EXPECT_GE(lines.size(), 1001u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 7) << lines[i];
        // Row i must hold message i, so a lost, repeated or reordered message fails here.
        EXPECT_TRUE(lines[i].starts_with("d" + std::to_string(i) + "\tsite/" + std::to_string(i) + "\t")) << lines[i];
    }
}

}  // namespace
