/*
 * Sends messages through a logger in a temporary working directory and compares the tab-separated
 * file it leaves there. The first suitable message founds the columns and creates the file, and
 * later messages become rows under those columns. The directory therefore has to be entered before
 * the first message is logged. The tests cover which messages may found the columns, how rows are
 * filled and escaped, how the file is named, and what happens when the file cannot be created or
 * written.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>

#include "core/common/error.h"
#include "core/output/logger.h"
#include "core/payload/payload_document.h"
#include "core/payload/top_level_members.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// One log, fed as the broker client would feed it.
class MessageLog : public ::testing::Test {
  protected:
    // The message is handed over without lent members, so the logger has to work from the payload
    // itself. A LogError passes through to the test.
    void log(const std::string& topic, const std::string& payload) {
        logger.message_handler(MqttMessage(topic, compact_json(parse_document(payload))));
    }

    Logger logger;
};

// Gives no lines unless there is exactly one log file, so a missing or an extra file shows up as a
// wrong result.
std::vector<std::string> logged_lines(const TempWorkingDir& dir) {
    const auto files = dir.log_files();
    if (files.size() != 1) return {};
    return split_lines(read_file(files.front()));
}

// A line with n columns has n - 1 tabs; tabs inside values are written as escapes and do not
// count.
std::size_t tabs(const std::string& line) {
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t'));
}

TEST_F(MessageLog, FirstNonTrellumMessageFoundsTheColumnsAndEveryLaterMessageIsARow) {
    TempWorkingDir dir;
    // Before the columns exist, a message on such a topic is dropped without an error, and it is
    // not written later either. The same topic gets a row once the columns stand.
    log("a/trellum/7", R"({"date": "t0", "battery": 1})");
    EXPECT_TRUE(dir.log_files().empty());
    // The columns are date and topic, then this message's other members in their order, here id
    // and state, then four fixed names: eight in all.
    log("site/1", R"({"id": 5, "date": "d", "state": "ok"})");
    log("s/1", R"({"date": "d2", "battery": 80})");
    log("a/trellum/7",
        R"({"date": "t1", "battery": 9.5, "schedule_active": true, "cfg": {"a": [1, "x"]}})");
    // A message without a date still gets a row with its first field empty, and a member that has
    // no column is left out.
    log("b", R"({"unrelated": 1})");
    log("x/Trellum", R"({"date": "T"})");
    logger.stop();
    // After the stop a message is ignored without an error, and no second file is begun.
    log("after/stop", R"({"date": "late"})");

    EXPECT_EQ(logged_lines(dir),
              (std::vector<std::string>{"date\ttopic\tid\tstate\tschedule_active\tbattery\tloiter_"
                                        "time_remaining\tsignal_strength",
                                        "d\tsite/1\t5\tok\t\t\t\t", "d2\ts/1\t\t\t\t80\t\t",
                                        "t1\ta/trellum/7\t\t\tTrue\t9.5\t\t", "\tb\t\t\t\t\t\t",
                                        "T\tx/Trellum\t\t\t\t\t\t"}));
}

TEST_F(MessageLog, AMessageThatCannotFoundTheColumnsIsNotLoggedAndTheNextIsTried) {
    TempWorkingDir dir;
    // A failed attempt must leave no file behind and must not keep the next message from founding
    // the columns.
    EXPECT_THROW(log("a", R"({"no_date": 1})"), LogError);
    EXPECT_THROW(log("a", R"([1, 2])"), LogError);
    EXPECT_TRUE(dir.log_files().empty());
    // The repeated date makes one column, and its last value, "again", is written. The member
    // named topic gets a second topic column, but both show the message's topic. Battery is a
    // member here and also a fixed name, so it has two columns and both are filled with 2.
    log("a", R"({"state": 1, "date": "d", "topic": "mine", "battery": 2, "date": "again"})");
    // Once the columns exist, even a payload that is not an object gets a row, with nothing in it
    // but the topic.
    log("b", R"([1, 2])");
    EXPECT_EQ(logged_lines(dir),
              (std::vector<std::string>{"date\ttopic\tstate\ttopic\tbattery\tschedule_"
                                        "active\tbattery\tloiter_time_remaining\tsignal_strength",
                                        "again\ta\t1\ta\t2\t\t2\t\t", "\tb\t\tb\t\t\t\t\t"}));
}

// Each column is looked up by key: a row of 100,000 members costs a moment, not minutes (the test
// would outlast its time limit otherwise).
TEST_F(MessageLog, RowsOfMessagesWithTensOfThousandsOfMembersAreWrittenWhole) {
    TempWorkingDir dir;
    constexpr int MEMBERS = 100000;
    std::string payload = R"({"date": "d")";
    for (int i = 0; i < MEMBERS; ++i)
        payload += ", \"m" + std::to_string(i) + "\": " + std::to_string(i);
    payload += "}";
    for (int row = 0; row < 10; ++row) log("wide/" + std::to_string(row), payload);
    const auto lines = logged_lines(dir);
    ASSERT_EQ(lines.size(), 11u);
    // The 100,000 members, date, topic and the four fixed names make 100,006 columns, hence
    // 100,005 tabs.
    EXPECT_EQ(tabs(lines[0]), static_cast<std::size_t>(MEMBERS) + 5);
    EXPECT_TRUE(lines[10].starts_with("d\twide/9\t0\t1\t2\t"));
    EXPECT_TRUE(lines[10].ends_with("\t99999\t\t\t\t"));
}

// The dispatch hands the log the members it took down while writing the compact form, and the
// log keeps where each column stood for the next payload with the same keys. Payloads whose keys
// change in every way that could leave a stale position must give the rows a document gives.
TEST_F(MessageLog, RowsFromTakenMembersMatchRowsFromTheDocumentAsTheKeysChange) {
    const std::string long_key(300, 'k');
    // The neighbours are chosen to look alike. "mods" has the length of "mode", "batt" and
    // "erymode" together spell "battery" and "mode", and the two long keys differ by one final
    // letter. A position remembered from the previous payload would pick up the wrong value if
    // only lengths or partial text were compared.
    std::vector<std::string> payloads = {
        R"({"date": "d1", "battery": 1, "mode": "a", "seq": 1})",
        R"({"date": "d2", "battery": 2, "mode": "b", "seq": 2})",
        R"({"date": "d3", "mode": "c", "battery": 3, "seq": 3})",
        R"({"date": "d4", "battery": 4, "seq": 4})",
        R"({"date": "d5", "battery": 5, "mods": "e", "seq": 5})",
        R"({"date": "d6", "batt": 6, "erymode": "f"})",
        R"({"date": "d7", "battery": 7, "mode": "g"})",
        R"({"date": "d8", ")" + long_key + R"(": 8, "mode": "h"})",
        R"({"date": "d9", ")" + long_key + R"(k": 9, "ode": "i"})",
        // Around the length at which a key's length is written long.
        R"({"date": "d9b", ")" + std::string(254, 'b') + R"(": 1, ")" + std::string(255, 'b') +
            R"(": 2, ")" + std::string(256, 'b') + R"(": 3, "mode": "x"})",
        R"({"date": "d\"10", "battery": {"v": [10, "x"]}, "mode": "j\tk", "seq": 10})",
        R"({})",
        R"({"date": "d12", "battery": 12, "mode": "l", "seq": 12, "signal_strength": -60})",
        R"({"date": "d13", "battery": 13, "mode": "m", "seq": 13})",
    };
    // Kinds of payload interleaved, more of them than the layouts the log keeps.
    for (int round = 0; round < 3; ++round) {
        // Kind k has k + 1 keys, starting at the k-th of six letters and wrapping round: kind 2
        // has oode, pode and qode, and kind 5 goes from rode back to mode. The same key thus
        // stands at different places in different kinds, and the value round * 10 + key tells a
        // stale row from a current one.
        for (int kind = 0; kind < 6; ++kind) {
            std::string payload = R"({"date": "k)" + std::to_string(kind) + "\"";
            for (int key = 0; key <= kind; ++key)
                payload += ", \"" + std::string(1, static_cast<char>('m' + (kind + key) % 6)) +
                           "ode\": " + std::to_string(round * 10 + key);
            payloads.push_back(payload + "}");
        }
    }
    // Each call uses a new directory and a new logger, so the two runs share no remembered
    // layouts. The list of members is reused from payload to payload and is filled in both runs,
    // but lent to the message in only one of them.
    const auto rows = [&](bool members_taken) {
        TempWorkingDir dir;
        Logger logger;
        TopLevelMembers members;
        for (const std::string& payload : payloads) {
            std::string compact;
            compact_json_text(compact, payload, Encoding::valid_utf8, &members);
            MqttMessage message("unit/1", std::move(compact));
            if (members_taken) message.lend_members(&members);
            logger.message_handler(message);
        }
        // The log has to be stopped before its file is read for the comparison.
        logger.stop();
        return logged_lines(dir);
    };
    const std::vector<std::string> taken = rows(true);
    // 14 payloads written out above and 18 generated ones give 32 rows and a header. Without this
    // check, two runs that both failed to leave a single file would compare as equal.
    EXPECT_EQ(taken.size(), payloads.size() + 1);
    EXPECT_EQ(taken, rows(false));
}

TEST_F(MessageLog, EscapesWhatWouldSplitARowOrShiftItsColumns) {
    TempWorkingDir dir;
    log("top\tic\\", R"({"date": "line\nbreak\r", "we\tird": "a\\b", "nested": {"k": "x\ty"}})");
    const std::vector<std::string> lines = logged_lines(dir);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "date\ttopic\twe\\tird\tnested\tschedule_active\tbattery\tloiter_time_"
              "remaining\tsignal_strength");
    // The nested object is first turned into text, where the tab already becomes a backslash and a
    // t; the field's escaping then doubles that backslash.
    EXPECT_EQ(lines[1], "line\\nbreak\\r\ttop\\tic\\\\\ta\\\\b\t{'k': 'x\\\\ty'}\t\t\t\t");
    // Because a backslash is doubled, a reader can tell an escaped tab from a backslash followed
    // by a t in the message.
    EXPECT_EQ(Logger::escape_field("\\\t\r\n"), "\\\\\\t\\r\\n");
}

// A publisher's control sequences are written as escapes, so that `cat` or `tail -f` on the log
// runs none of them.
TEST_F(MessageLog, ControlCharactersBecomeVisibleEscapes) {
    TempWorkingDir dir;
    log("ctl\u009b/x",
        R"({"date": "\u001b[31mred\u0007", "del": "a\u007fb", "c1": "\u0085\u009f", "ok": "\u00a0é"})");
    const std::vector<std::string> lines = logged_lines(dir);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "\\x1b[31mred\\x07\tctl\\u009b/x\ta\\x7fb\t\\u0085\\u009f\t\u00a0é\t\t\t\t");
}

TEST_F(MessageLog, FileIsNamedAfterTheLocalTimeAtItsCreation) {
    // The setting holds for the whole process and is not put back; tzset makes the C library take
    // up the new zone. In UTC, 1614848707 is 09:05:07 on 4 March 2021.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(Logger::file_name(1614848707), "trellum-2021-03-04-09h-05m-07s.tsv");
}

TEST_F(MessageLog, NeverReplacesAnEarlierRunsFile) {
    TempWorkingDir dir;
    const std::time_t now = std::time(nullptr);
    // The name depends on the second in which the log is created, so the names of this second and
    // the next two are taken in advance. The log then meets an existing file even when it starts a
    // little late, and has to fall back on a name ending in -2.
    for (std::time_t t = now; t < now + 3; ++t)
        std::ofstream(Logger::file_name(t)) << "earlier run\n";
    log("a", R"({"date": "d"})");
    std::size_t kept = 0;
    std::size_t ours = 0;
    for (const auto& file : dir.log_files()) {
        const std::string text = read_file(file);
        if (text == "earlier run\n") ++kept;
        if (text.starts_with("date\ttopic")) {
            ++ours;
            EXPECT_TRUE(file.string().ends_with("-2.tsv")) << file;
        }
    }
    // All three earlier files must still hold exactly their own text.
    EXPECT_EQ(kept, 3u);
    EXPECT_EQ(ours, 1u);
}

TEST_F(MessageLog, AWorkingDirectoryThatCannotBeWrittenFailsEveryMessageAlike) {
    // A removed working directory refuses new files even to root.
    const auto folder = make_temp_dir("gone");
    // Kept so that the last line can leave the removed folder; later tests in the process need a
    // working directory that exists.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    std::filesystem::remove(folder);
    // The second message shows that a failed creation is tried again and reported again, not
    // silently skipped.
    for (int i = 0; i < 2; ++i) {
        try {
            log("a", R"({"date": "d"})");
            ADD_FAILURE() << "logged into a removed folder";
        } catch (const LogError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Cannot create the log file trellum-"))
                << e.what();
        }
    }
    std::filesystem::current_path(previous);
}

TEST_F(MessageLog, AFileSizeLimitNeverLeavesAPartialLine) {
    TempWorkingDir dir;
    int failures = 0;
    std::vector<std::string> reasons;
    {
        const FileSizeLimit limit(1000);
        // Forty rows of about 50 bytes each need some 2,000 bytes, twice the limit, so the early
        // rows fit and later ones fail.
        for (int i = 0; i < 40; ++i) {
            try {
                log("t/" + std::to_string(i),
                    R"({"date": "2026-12-15 10:00:00.000", "value": "some padding text"})");
            } catch (const LogError& e) {
                ++failures;
                reasons.emplace_back(e.what());
            }
        }
    }
    // The header is short enough to fit, so each failure has to be about a row and not about
    // creating the file.
    for (const std::string& reason : reasons)
        EXPECT_NE(reason.find("Cannot write a row"), std::string::npos) << reason;
    const std::string text = read_file(dir.log_files().front());
    EXPECT_GT(failures, 0);
    EXPECT_LE(text.size(), 1000u);
    EXPECT_TRUE(text.ends_with('\n'));
    // Date, topic, value and the four fixed names are seven columns. Six tabs in each line, with
    // the closing line feed checked above, show that no row was cut short.
    for (const std::string& line : split_lines(text)) EXPECT_EQ(tabs(line), 6u) << line;
}

}  // namespace
