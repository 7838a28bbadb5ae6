/*
 * Records MQTT messages into SQLite files, reads them back and replays them to brokers, checking
 * each stage against bytes, order, times and refusals. Messages enter a Recorder either from a
 * client's tap or straight from write_recording, and come out through rows_of, which uses plain
 * SQLite, or through RecordingReader. The replay tests feed a reader's rows to a connected
 * client's publisher and compare what subscribers, progress calls and notices report. Recording
 * happens in the background, so a test must wait on count() or call stop() before it looks at the
 * file. A recording never overwrites a file, so each path is fresh or is removed first.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/client/mqtt_client.h"
#include "core/common/error.h"
#include "core/recording/offline_messages.h"
#include "core/recording/recorder.h"
#include "core/recording/recording_reader.h"
#include "core/recording/replay.h"
#include "core/recording/sqlite_database.h"
#include "support/file_size_limit.h"
#include "support/silent_broker.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_publisher.h"
#include "support/test_subscriber.h"
#include "support/wait.h"

using namespace pelworth;
using namespace pelworth::test_support;
namespace fs = std::filesystem;

namespace {

// Swallows whatever the client prints, so that the test output holds the test results alone.
class Quiet : public Console {
  public:
    void write(std::string_view) override {}
};

// One session description for the recordings made here. Its broker text is stored data and need
// not match the port a test's broker really has; the start time also serves as the base for
// made-up arrival times.
const RecordingSession SESSION{.broker = "127.0.0.1:1883",
                               .started_at_us = 1'700'000'000'000'000,
                               .program_version = "test",
                               .filter = "#"};

// Wall clock in microseconds since the epoch, the unit and clock of received_at_us, so that a test
// can bracket recorded arrivals between two calls.
std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The rows as any SQLite client reads them, without our reader.
std::vector<RecordedMessage> rows_of(const fs::path& path) {
    sqlite3* db = nullptr;
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and this function
    // returns the rows. Opening read-only keeps the check from changing the messages it checks.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    // ORDER BY id gives the order of insertion, which the callers compare. The typeof column comes
    // last, as index 6, so that the columns before it match the order of the fields filled below.
    sqlite3_prepare_v2(db,
                       "SELECT received_at_us, topic, payload, qos, retain, properties, "
                       "typeof(payload) FROM messages ORDER BY id",
                       -1, &select, nullptr);
    std::vector<RecordedMessage> rows;
    // An error ends this loop just as the last row does, so it would show as missing rows in the
    // caller's comparison.
    while (sqlite3_step(select) == SQLITE_ROW) {
        RecordedMessage row;
        row.received_at_us = sqlite3_column_int64(select, 0);
        row.topic = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        // SQLite types each value by itself, so a payload could have been stored as text. A blob
        // keeps bytes that are not UTF-8, and NULs, free of any text handling.
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(select, 6)), "blob");
        // SQLite returns a null pointer for a blob of length zero, hence the fallback to "" below.
        // The length comes from sqlite3_column_bytes, so a payload such as "\0\x01\x02\0\x7f"
        // keeps its five bytes instead of ending at the first NUL.
        const auto* payload = static_cast<const char*>(sqlite3_column_blob(select, 2));
        row.payload.assign(payload ? payload : "", sqlite3_column_bytes(select, 2));
        row.delivery = {.qos = sqlite3_column_int(select, 3),
                        .retain = sqlite3_column_int(select, 4) != 0};
        // NULL means that the message had no properties, which leaves the optional unset; that
        // differs from a text that is present but empty.
        if (sqlite3_column_type(select, 5) != SQLITE_NULL)
            row.properties = reinterpret_cast<const char*>(sqlite3_column_text(select, 5));
        rows.push_back(row);
    }
    // The statement has to go first: sqlite3_close refuses to close a connection that still has an
    // unfinalized statement.
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
}

// Makes a complete recording at a path that must not exist yet. The count is compared after
// stop(), when the queued messages have been written; before that it may lag behind record(). An
// empty list gives a valid recording with no rows.
void write_recording(const fs::path& path, const std::vector<RecordedMessage>& messages) {
    Recorder recorder(path, SESSION);
    for (const RecordedMessage& message : messages) recorder.record(message);
    recorder.stop();
    ASSERT_EQ(recorder.count(), messages.size());
}

// Turns the outcome of opening into a text to compare: the reason of a RecordingError, or "opened"
// if nothing was thrown. An exception of another type passes through and fails the test.
std::string failure_opening(const fs::path& path) {
    try {
        RecordingReader reader(path);
    } catch (const RecordingError& e) {
        return e.what();
    }
    return "opened";
}

// Gives each test a folder of its own and a path in it. The path is only a name at first, since a
// Recorder refuses one that is taken.
class Recording : public ::testing::Test {
  protected:
    // Must stay declared ahead of file, whose initializer reads it.
    fs::path folder = make_temp_dir("recording");
    fs::path file = folder / "run.sqlite";
};

// Follows messages from a publisher through a real broker, the client's tap and the recorder into
// SQLite, then reads them twice: with plain SQLite, and with RecordingReader against those same
// rows.
TEST_F(Recording, EveryMessageIsKeptExactlyAsTheBrokerDeliveredIt) {
    TestBroker broker;
    struct Case {
        std::string topic;
        std::string payload;
        int qos;
        bool retain = false;
    };
    // Each topic appears once, because the rows are later looked up by topic. The binary payloads
    // are built with an explicit length; without it the string would stop at the first NUL.
    const std::vector<Case> cases = {
        {"kept/json", R"({"battery": 20.5, "mode":"dock"})", 1},
        {"kept/text", "not json at all", 0},
        {"kept/empty", "", 1},
        {"kept/invalid-utf8", std::string("\xff\xfe\xc3", 3), 1},
        {"kept/binary", std::string("\0\x01\x02\0\x7f", 5), 0},
        // Our subscription asks for QoS 1: the broker delivers QoS 2 as QoS 1.
        {"kept/qos2", "{}", 2},
    };
    // Retained before we subscribe, so that the broker sends it flagged as retained.
    TestPublisher publisher(broker.port());
    publisher.publish("kept/retained", "on", 1, true);

    Quiet out;
    // MQTT 5, since the properties checked further down do not exist in earlier protocol versions.
    MqttClient client(out, {}, MqttVersion::v5);
    Recorder recorder(file, SESSION);
    // Added before the connection is made, so that the retained message, which the broker sends
    // right after the subscription, cannot slip past the recorder.
    client.tap().add([&](std::string_view topic, std::string_view payload, Delivery delivery,
                         const std::optional<MessageProperties>& properties) {
        recorder.record(received_now(topic, payload, delivery, properties));
    });
    // Taken before connecting and matched by a second reading after both stops, so that every
    // arrival must fall between the two.
    const std::int64_t before = now_us();
    client.connect_to_broker("127.0.0.1", std::to_string(broker.port()), std::nullopt,
                             std::nullopt);
    // The retained message comes once the subscription stands.
    ASSERT_TRUE(wait_until([&] { return recorder.count() == 1; }));
    for (const Case& c : cases) publisher.publish(c.topic, c.payload, c.qos, c.retain);
    MessageProperties properties;
    properties.content_type = "application/json";
    properties.user_properties = {{"unit", "3"}};
    // Used for its publish call, which can attach properties. Its own subscription is to topics
    // that nothing here publishes on.
    TestSubscriber device(broker.port(), "nothing/#", true);
    device.publish("kept/properties", "{}", properties);
    // The cases plus two: the retained message and the one with properties.
    ASSERT_TRUE(wait_until([&] { return recorder.count() == cases.size() + 2; }));
    // The client stops first, so that the tap hands nothing more to the recorder once that is
    // stopped.
    client.stop();
    recorder.stop();
    const std::int64_t after = now_us();

    std::vector<RecordedMessage> rows = rows_of(file);
    ASSERT_EQ(rows.size(), cases.size() + 2);
    // Equal times pass as sorted, as two messages can arrive within one microsecond.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.received_at_us < b.received_at_us;
    }));
    for (const RecordedMessage& row : rows) {
        EXPECT_GE(row.received_at_us, before);
        EXPECT_LE(row.received_at_us, after);
    }
    // A topic that is absent gives a default row, so the comparisons have something to read
    // instead of dereferencing end().
    const auto row_on = [&](const std::string& topic) {
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const auto& row) { return row.topic == topic; });
        return found == rows.end() ? RecordedMessage{} : *found;
    };
    // Surely the first row, because the test waited for it to be counted before it published the
    // others.
    EXPECT_EQ(rows.front().topic, "kept/retained");
    EXPECT_EQ(rows.front().payload, "on");
    EXPECT_EQ(rows.front().delivery, (Delivery{.qos = 1, .retain = true}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        const RecordedMessage row = row_on(c.topic);
        EXPECT_EQ(row.payload, c.payload);
        // QoS 0 stays 0 and 1 stays 1, while the case sent with 2 is expected as 1.
        EXPECT_EQ(row.delivery, (Delivery{.qos = std::min(c.qos, 1), .retain = false}));
        EXPECT_FALSE(row.properties);
    }
    const RecordedMessage with_properties = row_on("kept/properties");
    ASSERT_TRUE(with_properties.properties);
    // The column holds JSON text, so the comparison is made on the parsed properties and does not
    // depend on how that text is spaced or ordered.
    EXPECT_EQ(properties_from(parse_document(*with_properties.properties)), properties);

    // Our reader gives back what SQLite holds.
    RecordingReader reader(file);
    EXPECT_EQ(reader.session().broker, SESSION.broker);
    EXPECT_EQ(reader.count(), rows.size());
    std::vector<RecordedMessage> read;
    // Returning true keeps the reading going to the last row. The temporary flag lives until the
    // whole call has returned.
    reader.for_each(
        [&](const RecordedMessage& message) {
            read.push_back(message);
            return true;
        },
        std::atomic<bool>(false));
    EXPECT_EQ(read, rows);
}

TEST_F(Recording, AFileThatExistsIsNeverReplaced) {
    for (const fs::path& taken : {file, folder}) {
        SCOPED_TRACE(taken);
        // Runs in the first round alone. The folder of the second round already exists, which
        // covers a taken name that is not a file.
        if (taken == file) std::ofstream(file) << "keep me";
        try {
            Recorder recorder(taken, SESSION);
            ADD_FAILURE() << "a recording replaced " << taken;
        } catch (const RecordingError& e) {
            EXPECT_EQ(std::string(e.what()),
                      taken.string() + ": the file exists; a recording never replaces a file");
        }
        // The same refusal can be had without making a Recorder, which lets a caller find out
        // before it starts anything else.
        EXPECT_THROW(refuse_existing_file(taken), RecordingError);
    }
    EXPECT_EQ(read_file(file), "keep me");
    EXPECT_NO_THROW(refuse_existing_file(folder / "new.sqlite"));

    // A journal beside the name would be taken for the recording's and deleted.
    const fs::path beside = folder / "beside.sqlite";
    std::ofstream(folder / "beside.sqlite-wal") << "notes";
    EXPECT_THROW(Recorder(beside, SESSION), RecordingError);
    EXPECT_EQ(read_file(folder / "beside.sqlite-wal"), "notes");
    // The refusal has to come before the database is created, or a stray file would remain under
    // the wanted name.
    EXPECT_FALSE(fs::exists(beside));
    EXPECT_THROW(Recorder(folder / "missing" / "run.sqlite", SESSION), RecordingError);
    EXPECT_THROW(Recorder("", SESSION), RecordingError);

    // A name that SQLite could read as a URI is a file name all the same.
    const fs::path other = folder / "other.db";
    // The first of two names that would be one file if SQLite parsed URIs: "file:other.db" would
    // then mean other.db in the current folder.
    write_recording(other, {{.topic = "t", .payload = "first"}});
    const fs::path current = fs::current_path();
    // A relative name is needed for that clash, so the process changes folder for the one call and
    // goes back before other tests rely on it.
    fs::current_path(folder);
    write_recording("file:other.db", {{.topic = "t", .payload = "second"}});
    fs::current_path(current);
    // A second row here would mean that the later recording had gone into this file.
    EXPECT_EQ(rows_of(other).size(), 1u);
    EXPECT_EQ(rows_of(folder / "file:other.db").front().payload, "second");
}

TEST_F(Recording, WhatIsNotARecordingIsRefusedByName) {
    const fs::path text = folder / "text.sqlite";
    std::ofstream(text) << "topic\tpayload\n";
    const fs::path empty = folder / "empty.sqlite";
    // SQLite accepts a file of zero bytes as an empty database, so this one is not refused as "not
    // a SQLite database" but for lacking what a recording holds.
    std::ofstream{empty};
    const fs::path other = folder / "other.sqlite";
    {
        // The inner scope closes the database before the reader opens it. It has a table named
        // messages, which shows that the table's name is not enough to pass as a recording.
        SqliteDatabase database(other, SqliteDatabase::Mode::create);
        database.execute("CREATE TABLE messages (id INTEGER PRIMARY KEY)");
    }
    const fs::path newer = folder / "newer.sqlite";
    write_recording(newer, {});
    {
        // Starts from a genuine recording, so that the version number is the one thing that sets
        // it apart. Mode::create opens the file that is already there.
        SqliteDatabase database(newer, SqliteDatabase::Mode::create);
        database.execute("PRAGMA user_version = 2");
    }
    struct Case {
        fs::path path;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {text, "not a Pelworth recording (not a SQLite database)"},
             {empty, "not a Pelworth recording"},
             {other, "not a Pelworth recording"},
             {newer, "a recording of a newer version (2); this program reads version 1"},
             {folder / "missing.sqlite", "No such file or directory"},
         }) {
        // The full path leads each message, so that a user with several files can tell which one
        // was refused.
        EXPECT_EQ(failure_opening(c.path), c.path.string() + ": " + c.reason);
    }
}

TEST_F(Recording, AFullDiskStopsTheRecordingWithItsReasonAndTheFileStillOpens) {
    RecordedMessage message{.topic = "unit/1", .payload = std::string(1000, 'x')};
    std::vector<RecordedMessage> recorded;
    {
        // The limit is 262144 bytes, so one file has room for at most 262 payloads of 1000 bytes,
        // and the loop below soon meets a write that fails. The enclosing scope ends the limit
        // before the file is read back.
        const FileSizeLimit limit(256 * 1024);
        Recorder recorder(file, SESSION);
        // Until the file can take no more; a batch at a time, so that each is small.
        while (!recorder.failure()) {
            // The index as arrival time makes otherwise equal messages distinct, so that a lost or
            // swapped row shows in the final comparison.
            message.received_at_us = static_cast<std::int64_t>(recorded.size());
            recorder.record(message);
            recorded.push_back(message);
            // Waits after 20, 40, 60 messages and so on. The failure is part of the condition
            // because the count can no longer catch up once writing has stopped.
            if (recorded.size() % 20 == 0)
                wait_until(
                    [&] { return recorder.count() == recorded.size() || recorder.failure(); });
        }
        EXPECT_FALSE(recorder.failure()->empty());
        recorder.stop();
        EXPECT_GT(recorder.count(), 0u);
        // What was handed over after the last successful write is not in the file. If 200 were
        // handed over and 180 counted, the file must hold exactly the first 180.
        recorded.resize(recorder.count());
    }
    EXPECT_EQ(rows_of(file), recorded);
}

// A recording made by hand: payloads, QoS and retain flags, and arrival times `gap_ms` apart.
std::vector<RecordedMessage> recorded_messages(const std::vector<int>& offsets_ms) {
    // Each offset counts from one base instant, not from the message before: {0, 40, 80} gives
    // gaps of 40 ms. Topics cycle through unit-0 to unit-2 and QoS alternates between 0 and 1. The
    // second payload is a byte that is not UTF-8 followed by a NUL, so that a replay which treats
    // payloads as text is caught.
    std::vector<RecordedMessage> messages;
    for (std::size_t i = 0; i < offsets_ms.size(); ++i)
        messages.push_back(
            {.received_at_us = 1'700'000'000'000'000 + offsets_ms[i] * 1000LL,
             .topic = "devices/unit-" + std::to_string(i % 3),
             .payload = i == 1 ? std::string("\xff\0", 2) : "{\"n\":" + std::to_string(i) + "}",
             .delivery = {.qos = static_cast<int>(i % 2), .retain = false}});
    return messages;
}

// Adds a broker and a client to the recording's folder. A test writes its recording, calls
// connect() and then replays through client.publisher().
class Replaying : public Recording {
  protected:
    void connect() {
        // Set before connecting, since it decides how the client behaves on the connection about
        // to be made.
        client.set_send_only();
        client.connect_to_broker("127.0.0.1", std::to_string(broker.port()), std::nullopt,
                                 std::nullopt);
        ASSERT_TRUE(client.connected());
    }
    // Opens the file anew on each call and runs to the end, with neither flag ever set. Tests that
    // pause, stop or collect notices build their own Replay.
    Replay::Outcome replay(ReplaySettings settings, const Replay::Progress& progress = {}) {
        RecordingReader reader(file);
        const std::atomic<bool> cancelled{false};
        const std::atomic<bool> paused{false};
        return Replay(reader, client.publisher(), std::move(settings))
            .run(cancelled, paused, progress);
    }

    // Members are destroyed in reverse order, so the client goes before the console it writes to
    // and the broker it is connected to.
    TestBroker broker;
    Quiet out;
    MqttClient client{out};
};

TEST_F(Replaying, EveryMessageGoesInOrderWithItsBytesQosAndRetainFlagAndTheTopicRewritten) {
    std::vector<RecordedMessage> messages = recorded_messages({0, 1, 2, 3, 4, 5, 6});
    // Shares its arrival time with the message before it, and is the one message here that is
    // retained.
    messages.push_back({.received_at_us = messages.back().received_at_us,
                        .topic = "devices/unit-9/state",
                        .payload = "kept",
                        .delivery = {.qos = 1, .retain = true}});
    // Has no arrival time, which does not matter without a speed, as no recorded time is then
    // waited for. Its topic lies outside devices/ and must come through unchanged, with an empty
    // payload.
    messages.push_back({.topic = "other/topic", .payload = "", .delivery = {.qos = 1}});
    write_recording(file, messages);
    TestSubscriber live(broker.port(), "#");
    connect();

    const Replay::Outcome outcome = replay(
        {.speed = std::nullopt, .rewrite = TopicRewrite::parse("devices/=staging/devices/")});

    // The text after << is evaluated only if the check fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(outcome.sent, messages.size());
    ASSERT_TRUE(live.await(messages.size()));
    std::vector<TestSubscriber::Seen> seen = live.seen();
    // QoS 0 and QoS 1 messages may pass one another on the way: compare each QoS in order.
    for (int qos : {0, 1}) {
        // The expected topics go through the same rule: devices/unit-0 becomes
        // staging/devices/unit-0, and other/topic stays as it is.
        std::vector<std::pair<std::string, std::string>> sent, arrived;
        for (const RecordedMessage& m : messages)
            if (m.delivery.qos == qos)
                sent.emplace_back(TopicRewrite::parse("devices/=staging/devices/").apply(m.topic),
                                  m.payload);
        for (const TestSubscriber::Seen& m : seen)
            if (m.qos == qos) arrived.emplace_back(m.topic, m.payload);
        EXPECT_EQ(arrived, sent) << "QoS " << qos;
    }
    // Retained as recorded: a later subscriber is given it.
    TestSubscriber later(broker.port(), "staging/devices/unit-9/#");
    ASSERT_TRUE(later.await(1));
    EXPECT_TRUE(later.seen().front().retain);
    EXPECT_EQ(later.seen().front().payload, "kept");
}

// Checks a lower bound alone. A busy machine may send late, but a message ahead of its offset
// would mean that the recorded gaps were not kept.
TEST_F(Replaying, AtOneTimesSpeedNoMessageLeavesBeforeItsRecordedTime) {
    const std::vector<int> offsets_ms = {0, 0, 40, 80, 200, 210};
    write_recording(file, recorded_messages(offsets_ms));
    connect();
    std::vector<std::chrono::steady_clock::time_point> handed;
    // Read before the replay begins, so the replay's own starting point is no earlier and each
    // offset measured from here is at least the recorded one.
    const auto start = std::chrono::steady_clock::now();
    const Replay::Outcome outcome = replay(
        {.speed = 1.0}, [&](std::uint64_t) { handed.push_back(std::chrono::steady_clock::now()); });
    EXPECT_FALSE(outcome.failure);
    ASSERT_EQ(handed.size(), offsets_ms.size());
    for (std::size_t i = 0; i < handed.size(); ++i)
        EXPECT_GE(handed[i] - start, std::chrono::milliseconds(offsets_ms[i])) << i;
}

TEST_F(Replaying, APauseHoldsTheNextMessageUntilItEndsAtAnySpeed) {
    for (const std::optional<double> speed :
         {std::optional<double>(1.0), std::optional<double>()}) {
        SCOPED_TRACE(speed ? "as recorded" : "as fast as possible");
        // The second round needs the name free again, because a Recorder refuses a file that
        // exists. In the first round there is nothing to remove.
        fs::remove(file);
        write_recording(file, recorded_messages({0, 100}));
        if (!client.connected()) connect();
        RecordingReader reader(file);
        const std::atomic<bool> cancelled{false};
        std::atomic<bool> paused{false};
        std::atomic<int> handed{0};
        // Not atomic, unlike the count: the replaying thread writes it, and it is read after
        // join(), which makes that write visible.
        std::chrono::steady_clock::time_point second_handed;
        // The pause is set inside the progress callback, on the replaying thread. Set from the
        // test's thread it could come too late, above all without a speed, when the second message
        // follows at once.
        std::thread replaying([&] {
            Replay(reader, client.publisher(), {.speed = speed})
                .run(cancelled, paused, [&](std::uint64_t count) {
                    // Paused as soon as the first has left, within the recorded gap.
                    if (count == 1) paused = true;
                    if (count == 2) second_handed = std::chrono::steady_clock::now();
                    handed = static_cast<int>(count);
                });
        });
        ASSERT_TRUE(wait_until([&] { return handed == 1; }));
        // Held well past the second message's time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The recorded gap is 100 ms and 300 ms have passed, so only the pause can still be
        // holding the second message.
        EXPECT_EQ(handed, 1);
        // Read before the pause is lifted. Read afterwards, the second message might already have
        // left, and the comparison below could fail without cause.
        const auto resumed = std::chrono::steady_clock::now();
        paused = false;
        replaying.join();
        EXPECT_EQ(handed, 2);
        EXPECT_GE(second_handed, resumed);
    }
}

TEST_F(Replaying, RowsNoBrokerWouldTakeAreNamedAndLeftOutAndTheRestGo) {
    const std::int64_t at = now_us();
    // Two good topics enclose four bad ones, so that the last row shows the replay going on after
    // a refusal. The topic with the NUL is given its length, 13, or it would end as "rp/nul".
    write_recording(
        file, {{.received_at_us = at, .topic = "rp/ok", .payload = "1"},
               {.received_at_us = at, .topic = std::string("rp/nul\0hidden", 13), .payload = "2"},
               {.received_at_us = at, .topic = "rp/+/x", .payload = "3"},
               {.received_at_us = at, .topic = "", .payload = "4"},
               {.received_at_us = at, .topic = "rp/ctl\x01", .payload = "5"},
               {.received_at_us = at, .topic = "rp/last", .payload = "6"}});
    TestSubscriber live(broker.port(), "rp/#");
    connect();
    std::vector<std::string> notices;
    RecordingReader reader(file);
    const std::atomic<bool> no{false};
    // One flag that stays false serves as both cancelled and paused, and the empty braces stand
    // for no progress callback.
    const Replay::Outcome outcome =
        Replay(reader, client.publisher(), {.speed = std::nullopt})
            .run(no, no, {}, [&](const std::string& notice) { notices.push_back(notice); });

    EXPECT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(outcome.sent, 2u);
    EXPECT_EQ(outcome.skipped, 4u);
    // Rows are numbered from 1. These are raw strings, so \0 and \x01 are the visible escapes that
    // the notice must print, not the characters themselves.
    const std::vector<std::string> expected = {
        R"(row 2 not sent: the topic holds a NUL character: "rp/nul\0hidden")",
        R"(row 3 not sent: the topic holds a wildcard (+ or #), which only a subscription may: "rp/+/x")",
        R"(row 4 not sent: the topic is empty: "")",
        R"(row 5 not sent: the topic holds a control character or a noncharacter: "rp/ctl\x01")",
    };
    EXPECT_EQ(notices, expected);
    ASSERT_TRUE(live.await(2));
    EXPECT_EQ(live.seen()[0].topic, "rp/ok");
    EXPECT_EQ(live.seen()[1].topic, "rp/last");
}

TEST_F(Replaying, TimesOutOfOrderOrRangeAreSaidAndSentAtOnce) {
    const std::int64_t at = now_us();
    // Differences with INT64_MAX or INT64_MIN can overflow, and waiting for such a time would not
    // end, so these rows have to be recognised before any waiting time is worked out from them.
    write_recording(file, {{.received_at_us = at, .topic = "t/1", .payload = "1"},
                           {.received_at_us = INT64_MAX, .topic = "t/2", .payload = "2"},
                           {.received_at_us = INT64_MIN, .topic = "t/3", .payload = "3"},
                           {.received_at_us = at - 1'000'000, .topic = "t/4", .payload = "4"},
                           // In order after the row before it: a clock set back once is said once.
                           {.received_at_us = at - 950'000, .topic = "t/5", .payload = "5"}});
    connect();
    std::vector<std::string> notices;
    RecordingReader reader(file);
    const std::atomic<bool> no{false};
    const Replay::Outcome outcome =
        Replay(reader, client.publisher(), {.speed = 1.0})
            .run(no, no, {}, [&](const std::string& notice) { notices.push_back(notice); });
    EXPECT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(outcome.sent, 5u);
    // Rows 2, 3 and 4 each give a notice. Row 4 is later than row 3's INT64_MIN, so its notice
    // shows that row 3 was not what it was compared with. Row 5 comes 50 ms after row 4 and gives
    // none.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0], "row 2 was recorded at a time out of range (" +
                              std::to_string(INT64_MAX) + " µs): sent at once");
    EXPECT_EQ(notices[1], "row 3 was recorded at a time out of range (" +
                              std::to_string(INT64_MIN) + " µs): sent at once");
    EXPECT_EQ(notices[2], "row 4 was recorded before the row ahead of it: sent at once");
}

// A stopped replay counts what the broker took, not what it handed to the connection.
TEST_F(Recording, AStoppedReplayCountsOnlyWhatTheBrokerAcknowledged) {
    // Both at QoS 1, because a QoS 0 message is never acknowledged and could not show the
    // difference.
    write_recording(
        file,
        {{.received_at_us = now_us(), .topic = "t/1", .payload = "1", .delivery = {.qos = 1}},
         {.received_at_us = now_us(), .topic = "t/2", .payload = "2", .delivery = {.qos = 1}}});
    // Accepts the connection and receives messages, but leaves them without an acknowledgement.
    SilentBroker silent;
    Quiet out;
    MqttClient client(out);
    client.set_send_only();
    client.connect_to_broker("127.0.0.1", std::to_string(silent.port()), std::nullopt,
                             std::nullopt);
    ASSERT_TRUE(client.connected());
    RecordingReader reader(file);
    std::atomic<bool> stopped{false};
    const std::atomic<bool> paused{false};
    // The stop comes once the first message has been handed over, so the second is not sent.
    const Replay::Outcome outcome = Replay(reader, client.publisher(), {.speed = std::nullopt})
                                        .run(stopped, paused, [&](std::uint64_t handed) {
                                            if (handed == 1) stopped = true;
                                        });
    // One message did reach the broker, yet the outcome must count none as sent, as no
    // acknowledgement came back.
    ASSERT_TRUE(wait_until([&] { return silent.published() == 1; }));
    EXPECT_EQ(outcome.sent, 0u);
    client.stop();
}

// Storage of its own that is made read-only once filled, as a read-only share or medium is.
class ReadOnlyStorage {
  public:
    // The folder has to exist before something can be mounted on it. Without the rights to mount,
    // mounted() stays false and the caller is expected to skip.
    explicit ReadOnlyStorage(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = ::mount("pelworth-test", at_.c_str(), "tmpfs", 0, nullptr) == 0;
    }
    ~ReadOnlyStorage() {
        // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Call it after the files have been put in place. Remounting changes the flags of the existing
    // mount and keeps its contents; a failed ASSERT here leaves this method, not the test that
    // called it.
    void seal() {
        ASSERT_EQ(::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }

  private:
    fs::path at_;
    bool mounted_ = false;
};

TEST_F(Recording, ARecordingOnReadOnlyStorageOpensOrSaysWhyNot) {
    ReadOnlyStorage storage(folder / "share");
    if (!storage.mounted()) GTEST_SKIP() << "making a mount needs root";
    const RecordedMessage message{.received_at_us = now_us(), .topic = "t", .payload = "{}"};

    // One that ended in order is one file, which reads anywhere.
    write_recording(file, {message, message});
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    fs::copy_file(file, folder / "share" / "ended.sqlite");

    // One caught while it records holds its last messages in the -wal file beside it.
    const fs::path running = folder / "running.sqlite";
    {
        Recorder recorder(running, SESSION);
        recorder.record(message);
        // The count shows that the message has been written, so the copies below are sure to
        // contain it.
        ASSERT_TRUE(wait_until([&] { return recorder.count() == 1; }));
        // Copied while the recorder is still open: an orderly end leaves no -wal file, and the
        // case to be tested would be gone.
        fs::copy_file(running, folder / "share" / "cut.sqlite");
        fs::copy_file(running.string() + "-wal", folder / "share" / "cut.sqlite-wal");
    }
    storage.seal();

    RecordingReader ended(folder / "share" / "ended.sqlite");
    EXPECT_EQ(ended.count(), 2u);
    EXPECT_EQ(failure_opening(folder / "share" / "cut.sqlite"),
              (folder / "share" / "cut.sqlite").string() +
                  ": did not end in order, and its folder is read-only: SQLite must write "
                  "cut.sqlite-shm beside it to read its last messages; copy the file and its "
                  "-wal file to a folder that can be written");
}

TEST_F(Recording, WhatIsNotAFileIsRefusedWithoutWaiting) {
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never reaches an end,
    // so the kind of file has to be checked before it is opened.
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(failure_opening(fifo), fifo.string() + ": it is not a regular file");
    EXPECT_EQ(failure_opening(folder), folder.string() + ": it is a folder, not a file");
    EXPECT_EQ(failure_opening("/dev/zero"), "/dev/zero: it is not a regular file");
}

// Many batches, so that each message is read into the storage of one handed over before: topics
// and payloads of every length, shorter ones after longer, a huge payload among them, messages
// that are left out (not JSON, not UTF-8) and properties that come and go. Each message must
// arrive whole, in order, with its own arrival, QoS and properties, and nothing of another.
TEST_F(Recording, AnOpenedRecordingHandsOverEveryMessageAsTheDispatchWould) {
    std::vector<RecordedMessage> messages;
    std::vector<std::string> listed;  // "topic payload qos arrival properties" of each listed
    for (int i = 0; i < 20'000; ++i) {
        // Topics grow by 0 to 36 letters and then start short again; notes vary from 0 to 299
        // letters. Arrivals lie 1 ms apart, and the index in topic and payload makes each message
        // unique.
        RecordedMessage message{
            .received_at_us = SESSION.started_at_us + i * 1000,
            .topic = "units/" + std::string(static_cast<std::size_t>(i % 37), 'u') + "/" +
                     std::to_string(i),
            .payload = R"({"seq": )" + std::to_string(i) + R"(, "note": ")" +
                       std::string(static_cast<std::size_t>((i * 7919) % 300), 'n') + R"("})",
            .delivery = {.qos = i % 2, .retain = false},
            .properties = {}};
        // The content type carries the index, such as "c5" for message 5, so that properties left
        // over from another message would be noticed.
        if (i % 5 == 0) message.properties = R"({"content_type": "c)" + std::to_string(i) + R"("})";
        if (i == 9'000) message.payload = R"({"huge": ")" + std::string(1 << 20, 'h') + R"("})";
        if (i % 1'000 == 3) message.payload = "not json " + std::to_string(i);
        if (i % 1'000 == 4) message.payload = "\xff\xfe";
        const bool listed_message = i % 1'000 != 3 && i % 1'000 != 4;
        // The expected payload is the compact JSON text, since that is the form in which messages
        // are handed over, not the recorded spacing.
        if (listed_message)
            listed.push_back(message.topic + " " + compact_json_text(message.payload) + " " +
                             std::to_string(message.delivery.qos) + " " +
                             std::to_string(message.received_at_us) + " " +
                             (message.properties ? "c" + std::to_string(i) : "-"));
        // Moved last, because the line above still reads the message's fields.
        messages.push_back(std::move(message));
    }
    write_recording(file, messages);

    RecordingReader reader(file);
    std::vector<std::string> handed;
    const std::atomic<bool> cancelled = false;
    const std::uint64_t read = deliver_recording(
        reader,
        [&](const MqttMessage& message) {
            const auto arrival = std::chrono::duration_cast<std::chrono::microseconds>(
                message.arrival->time_since_epoch());
            // Built in the same form as the expected texts. A missing content type gives "?",
            // which cannot be confused with "-" for no properties at all.
            handed.push_back(
                message.topic + " " + message.payload + " " + std::to_string(message.delivery.qos) +
                " " + std::to_string(arrival.count()) + " " +
                (message.properties ? message.properties->content_type.value_or("?") : "-"));
        },
        cancelled);
    // The result counts the rows read, including those left out: 20,000 rows, of which 40 are not
    // listed, so 19,960 are handed over.
    EXPECT_EQ(read, messages.size());
    ASSERT_EQ(handed.size(), listed.size());
    // ASSERT stops at the first difference; one message lost or doubled would otherwise report
    // every one that follows.
    for (std::size_t i = 0; i < listed.size(); ++i) ASSERT_EQ(handed[i], listed[i]) << i;
}

// Covers the two texts a user may give for a replay: its speed, where "max" means no waiting and
// so no number, and its topic rule of the form from=to.
TEST(ReplaySettings, SpeedsAndTopicRewritesAreReadOrRefused) {
    EXPECT_EQ(replay_speed_named("1"), 1.0);
    EXPECT_EQ(replay_speed_named("10"), 10.0);
    EXPECT_EQ(replay_speed_named("0.5"), 0.5);
    EXPECT_EQ(replay_speed_named("max"), std::nullopt);
    // "nan" and "inf" are accepted by the usual number parsers, and "1x" starts with a number, so
    // they need a refusal of their own.
    for (const char* bad : {"", "0", "-1", "fast", "1x", "nan", "inf"})
        EXPECT_THROW(replay_speed_named(bad), ConfigError) << bad;

    struct Case {
        const char* rule;
        const char* topic;
        const char* becomes;
    };
    // A rule applies at the start of a topic alone, so other/devices/x is untouched. An empty
    // right side strips the prefix. The first = divides the rule: "a=b=c" turns "a" into "b=c",
    // and a/1 becomes b=c/1.
    for (const Case& c : std::vector<Case>{
             {"devices/=staging/devices/", "devices/unit-3/state", "staging/devices/unit-3/state"},
             {"devices/=staging/devices/", "other/devices/x", "other/devices/x"},
             {"devices/=", "devices/x", "x"},
             {"a=b=c", "a/1", "b=c/1"},
         })
        EXPECT_EQ(TopicRewrite::parse(c.rule).apply(c.topic), c.becomes) << c.rule;
    // Refused are rules without a =, with nothing to replace, or with a wildcard in the new
    // prefix, which would yield topics that cannot be published to.
    for (const char* bad : {"", "devices", "=staging/", "devices/=st/#/", "devices/=+/"})
        EXPECT_THROW(TopicRewrite::parse(bad), ConfigError) << bad;
}

}  // namespace
