/*
 * Runs the built program as a child process to record a broker's traffic and to replay recording
 * files, then checks its exit status, its output and what reaches a subscriber. The files it works
 * on come from the program itself, from a Recorder in the test, or from raw SQL where a damaged
 * one is wanted. Each Recorder or SqliteDatabase sits in a block of its own, so that it is
 * destroyed before a child opens the file. The tests expect status 0 for a complete replay, 1 for
 * one that cannot connect or is interrupted, and 2 for refused arguments or files and for rows
 * that could not be sent.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/recording/recorder.h"
#include "core/recording/recording_reader.h"
#include "core/recording/sqlite_database.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_publisher.h"
#include "support/test_subscriber.h"
#include "support/wait.h"

using namespace pelworth;
using namespace pelworth::test_support;
namespace fs = std::filesystem;

namespace {

// How many messages the file holds as another SQLite client sees it now; none while it cannot
// be read yet.
std::uint64_t committed(const fs::path& file) {
    // A new reader for each call, so that every poll sees the file as it stands at that moment.
    try {
        return RecordingReader(file).count();
    } catch (const RecordingError&) {
        // Zero keeps the polling callers waiting while the child has yet to create the file. A
        // file that stays unreadable therefore shows up as a wait that fails, not as an exception.
        return 0;
    }
}

std::vector<RecordedMessage> messages_in(const fs::path& file) {
    RecordingReader reader(file);
    std::vector<RecordedMessage> messages;
    // Returning true asks for the next row. The flag is a temporary that lives until for_each
    // returns, so for_each must not keep a reference to it.
    reader.for_each(
        [&](const RecordedMessage& message) {
            messages.push_back(message);
            return true;
        },
        std::atomic<bool>(false));
    return messages;
}

// Notes how many rows another client could see before the kill, then demands at least that many
// afterwards, in publishing order and without a gap.
TEST(RecordingProgram, KilledDuringAFloodItLeavesAFileThatOpensWithEveryCommittedMessage) {
    // Far above the 1000 rows awaited below, so that the kill can land while the flood is still
    // being written.
    constexpr int MESSAGES = 20000;
    TestBroker broker;
    TempWorkingDir dir;
    const fs::path file = dir.path() / "flood.sqlite";
    ChildProcess program(PELWORTH_PROGRAM,
                         {"--record", file.string(), "--address", broker.address()}, dir.path());
    TestPublisher publisher(broker.port());
    // Probes until the subscription stands and the first batch is in the file.
    ASSERT_TRUE(wait_until([&] {
        // Published again on each poll, because a message sent before the subscription stands is
        // lost. The file may thus hold several probes.
        publisher.publish("probe", "{}");
        return committed(file) > 0;
    }));
    // Builds both the published and the expected payload, so the two cannot drift apart.
    const auto payload = [](int seq) { return R"({"seq": )" + std::to_string(seq) + "}"; };
    for (int i = 0; i < MESSAGES; ++i)
        publisher.publish("flood/" + std::to_string(i % 7), payload(i));
    // Some of the flood is committed; then the power goes.
    std::uint64_t seen_committed = 0;
    // The assignment inside the predicate keeps the last count polled for the comparison after the
    // kill. It includes the probes.
    ASSERT_TRUE(wait_until([&] { return (seen_committed = committed(file)) > 1000; },
                           std::chrono::seconds(60)));
    // SIGKILL cannot be caught, so no handler or destructor of the child gets to flush or close
    // anything.
    program.signal(SIGKILL);
    // Tests for an empty optional, not for status 0: a process ended by a signal has no exit
    // status.
    EXPECT_FALSE(program.wait());

    const std::vector<RecordedMessage> kept = messages_in(file);
    // More rows may be committed between the last poll and the kill, hence "at least" and not
    // "equal".
    ASSERT_GE(kept.size(), seen_committed);
    // Counts flood messages only. The kept ones must run 0, 1, 2 and so on, so a missing tail is
    // accepted but a gap is not. Message 9, for instance, must be on flood/2 with {"seq": 9}.
    int next = 0;
    for (const RecordedMessage& message : kept) {
        if (message.topic == "probe") continue;
        ASSERT_EQ(message.topic, "flood/" + std::to_string(next % 7));
        ASSERT_EQ(message.payload, payload(next));
        ++next;
    }
}

TEST(RecordingProgram, AHeadlessReplayPublishesEveryMessageAndSaysSo) {
    TempWorkingDir dir;
    const fs::path file = dir.path() / "site.sqlite";
    {
        // Message 7 is received at 70 µs on devices/unit-2 with payload "7". QoS 1 makes the
        // broker acknowledge each message, which the acknowledged count below relies on.
        Recorder recorder(file, {.broker = "site:1883"});
        for (int i = 0; i < 50; ++i)
            recorder.record({.received_at_us = i * 10,
                             .topic = "devices/unit-" + std::to_string(i % 5),
                             .payload = std::to_string(i),
                             .delivery = {.qos = 1}});
    }
    TestBroker staging;
    // Subscribed before the replay starts, since an unretained message reaches only those
    // subscribed when it is published.
    TestSubscriber seen(staging.port(), "#");
    ChildProcess replay(PELWORTH_PROGRAM,
                        {"--replay", file.string(), "--address", staging.address(), "--speed",
                         "max", "--topic-rewrite", "devices/=staging/devices/"},
                        dir.path());
    ASSERT_EQ(replay.wait(30000), 0) << replay.err();
    EXPECT_NE(replay.err().find("replayed 50 of 50 messages"), std::string::npos) << replay.err();
    EXPECT_NE(replay.err().find("the broker acknowledged 50"), std::string::npos);
    // An assertion that ends the test, because the loop below indexes the first 50 entries.
    ASSERT_TRUE(seen.await(50));
    for (int i = 0; i < 50; ++i) {
        // Comparing by index checks the order too: entry 7 must be staging/devices/unit-2 with
        // payload "7".
        EXPECT_EQ(seen.seen()[i].topic, "staging/devices/unit-" + std::to_string(i % 5));
        EXPECT_EQ(seen.seen()[i].payload, std::to_string(i));
    }
    // Output is for messages received; a replay receives none.
    EXPECT_EQ(replay.out(), "");

    // Marked as a recording, but its messages lack the columns that a replay reads.
    const fs::path damaged = dir.path() / "damaged.sqlite";
    {
        SqliteDatabase database(damaged, SqliteDatabase::Mode::create);
        // The one row makes the replay have something to read.
        database.execute(
            "CREATE TABLE session (id INTEGER PRIMARY KEY, broker, started_at_us, program_version, "
            "filter); "
            "CREATE TABLE messages (id INTEGER PRIMARY KEY); INSERT INTO messages VALUES (1); "
            "PRAGMA application_id = 1347180370; PRAGMA user_version = 1");
    }
    ChildProcess unreadable(PELWORTH_PROGRAM,
                            {"--replay", damaged.string(), "--address", staging.address()},
                            dir.path());
    EXPECT_EQ(unreadable.wait(30000), 2);
    // The text after the file name is SQLite's own wording for a missing column.
    EXPECT_TRUE(unreadable.err().ends_with("pelworth: " + damaged.string() +
                                           ": no such column: received_at_us\n"))
        << unreadable.err();

    // The file is the one that replayed well above, so only the connection can fail now, which
    // gives status 1 and not 2.
    staging.stop();
    ChildProcess unreachable(
        PELWORTH_PROGRAM, {"--replay", file.string(), "--address", staging.address()}, dir.path());
    EXPECT_EQ(unreachable.wait(30000), 1);
    EXPECT_NE(unreachable.err().find("pelworth: cannot connect to " + staging.address()),
              std::string::npos)
        << unreachable.err();
}

TEST(RecordingProgram, WhatCannotBeUsedIsRefusedWithStatus2AndNothingIsOverwritten) {
    TempWorkingDir dir;
    const fs::path taken = dir.path() / "taken.sqlite";
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // child starts.
    std::ofstream(taken) << "precious";
    // Marked as a recording, but its messages table lacks the columns that a replay reads.
    const fs::path damaged = dir.path() / "damaged.sqlite";
    {
        SqliteDatabase database(damaged, SqliteDatabase::Mode::create);
        database.execute(
            "CREATE TABLE messages (id INTEGER PRIMARY KEY); "
            "PRAGMA application_id = 1347180370; PRAGMA user_version = 1");
    }
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // The cases also fix the order of the checks. A replay of the unusable file without --address
    // gets the argument error, so arguments come before the file; with an address it gets the
    // file's error, so the file comes before any failure to connect.
    for (const Case& c : std::vector<Case>{
             {{"--record", taken.string()},
              "pelworth: " + taken.string() +
                  ": the file exists; a recording never replaces a file\n"},
             {{"--open", taken.string()},
              "pelworth: " + taken.string() +
                  ": not a Pelworth recording (not a SQLite database)\n"},
             {{"--replay", taken.string(), "--address", "127.0.0.1:1"},
              "pelworth: " + taken.string() +
                  ": not a Pelworth recording (not a SQLite database)\n"},
             {{"--replay", taken.string()},
              "error: argument --replay: needs --address HOST:PORT\n"},
             {{"--replay", taken.string(), "--address", "127.0.0.1:1", "--speed", "fast"},
              "error: A replay speed is a number above 0, as 1 or 10, or max: fast\n"},
             {{"--speed", "10"}, "error: argument --speed: only with --replay\n"},
             {{"--replay", taken.string(), "--address", "127.0.0.1:1", "--topic-rewrite",
               "devices/=staging/#"},
              "error: A topic rewrite's NEW may hold neither + nor #: devices/=staging/#\n"},
             {{"--open", taken.string(), "--address", "127.0.0.1:1"},
              "error: argument --open: not allowed with argument --address\n"},
             {{"--record", "new.sqlite", "--open", taken.string()},
              "error: argument --open: not allowed with argument --record\n"},
         }) {
        ChildProcess program(PELWORTH_PROGRAM, c.arguments, dir.path());
        EXPECT_EQ(program.wait(), 2) << c.arguments.front();
        // Only the end of the error output is compared, so other text may come before it.
        EXPECT_TRUE(program.err().ends_with(c.error)) << program.err();
    }
    EXPECT_EQ(read_file(taken), "precious");
    // The conflict between --record and --open must be found before the recording is created.
    EXPECT_FALSE(fs::exists(dir.path() / "new.sqlite"));
}

// Whatever the user names that is not a recording file is refused at once, by name and reason.
TEST(RecordingProgram, NamingAFifoOrAFolderIsRefusedWithoutWaiting) {
    TempWorkingDir dir;
    const fs::path fifo = dir.path() / "fifo.sqlite";
    // Opening a FIFO to read normally blocks until a writer comes, and none does here. The program
    // has to look at the kind of file first, or it would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [file, reason] : std::vector<std::pair<fs::path, std::string>>{
             {fifo, "it is not a regular file"}, {dir.path(), "it is a folder, not a file"}}) {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"--open", file.string()},
              std::vector<std::string>{"--replay", file.string(), "--address", "127.0.0.1:1"}}) {
            ChildProcess program(PELWORTH_PROGRAM, arguments, dir.path());
            EXPECT_EQ(program.wait(30000), 2) << arguments.front();
            EXPECT_TRUE(
                program.err().ends_with("pelworth: " + file.string() + ": " + reason + "\n"))
                << program.err();
        }
    }
}

// Rows that no broker would take are named, left out and the replay ends with the status of a
// damaged recording; the rest arrive.
TEST(RecordingProgram, AReplayNamesTheRowsItCannotSend) {
    TempWorkingDir dir;
    const fs::path file = dir.path() / "damaged.sqlite";
    {
        Recorder recorder(file, {.broker = "site:1883"});
        // The explicit length 13 keeps the NUL and what follows it; without it the string would
        // end at "rp/nul". Rows are numbered from 1 in this order, and the fourth topic has 3 +
        // 70000 = 70003 bytes.
        for (const std::string& topic :
             {std::string("rp/ok"), std::string("rp/nul\0hidden", 13), std::string("rp/#"),
              std::string("rp/" + std::string(70000, 'x')), std::string("rp/last")})
            recorder.record({.received_at_us = 1, .topic = topic, .payload = "p"});
    }
    TestBroker broker;
    TestSubscriber seen(broker.port(), "#");
    ChildProcess replay(
        PELWORTH_PROGRAM,
        {"--replay", file.string(), "--address", broker.address(), "--speed", "max"}, dir.path());
    ASSERT_EQ(replay.wait(30000), 2) << replay.err();
    const std::string err = replay.err();
    // In the raw string, \0 is a backslash and a zero: the program must print the NUL escaped.
    // Rows 1 and 5 are sent, hence 2 of 5.
    for (const std::string& said :
         {std::string(R"(row 2 not sent: the topic holds a NUL character: "rp/nul\0hidden")"),
          std::string("row 3 not sent: the topic holds a wildcard (+ or #), which only a "
                      "subscription may: \"rp/#\""),
          std::string("row 4 not sent: the topic is 70003 bytes long; MQTT allows at most 65535"),
          std::string("replayed 2 of 5 messages"),
          std::string("pelworth: 3 rows of " + file.string() + " could not be sent")})
        EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
    ASSERT_TRUE(seen.await(2));
    EXPECT_EQ(seen.seen()[0].topic, "rp/ok");
    // As the second arrival, rp/last shows that nothing was published for the three rows before
    // it.
    EXPECT_EQ(seen.seen()[1].topic, "rp/last");

    // A rewrite that leaves nothing of a topic names it too.
    ChildProcess emptied(PELWORTH_PROGRAM,
                         {"--replay", file.string(), "--address", broker.address(), "--speed",
                          "max", "--topic-rewrite", "rp/ok="},
                         dir.path());
    ASSERT_EQ(emptied.wait(30000), 2) << emptied.err();
    EXPECT_NE(emptied.err().find(R"(row 1 not sent: the topic is empty: "")"), std::string::npos)
        << emptied.err();
}

// A wait of more than a minute says when the next message goes, and an interrupt ends it.
TEST(RecordingProgram, ALongWaitSaysWhenItEndsAndAnInterruptEndsItAtOnce) {
    TempWorkingDir dir;
    const fs::path file = dir.path() / "slow.sqlite";
    {
        Recorder recorder(file, {.broker = "site:1883"});
        // In microseconds, so the gap of 3'600'000'000 to the second message is one hour.
        const std::int64_t at = 1'797'422'400'000'000;
        recorder.record({.received_at_us = at, .topic = "t/1", .payload = "1"});
        recorder.record({.received_at_us = at + 3'600'000'000LL, .topic = "t/2", .payload = "2"});
    }
    TestBroker broker;
    ChildProcess replay(PELWORTH_PROGRAM,
                        {"--replay", file.string(), "--address", broker.address()}, dir.path());
    // Reads the error output while the child still runs, so the notice must be written out before
    // the long wait and not after it.
    ASSERT_TRUE(wait_until([&] { return replay.err().find("is due at") != std::string::npos; },
                           std::chrono::seconds(30)))
        << replay.err();
    EXPECT_NE(replay.err().find("pelworth: the next message (row 2) is due at "),
              std::string::npos);
    // Unlike SIGKILL above, SIGTERM can be handled: the program reports its progress and exits by
    // itself with status 1.
    replay.signal(SIGTERM);
    EXPECT_EQ(replay.wait(30000), 1);
    EXPECT_NE(replay.err().find("replay interrupted after 1 of 2 messages"), std::string::npos)
        << replay.err();
}

}  // namespace
