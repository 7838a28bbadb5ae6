/*
 * Types searches into the message list's search entry and compares the rows and the status line
 * with counts worked out from the test data. Messages come from a live broker in one test and from
 * a recording in another. Rows are filled in as the event loop runs, so tests wait for the outcome
 * before they count.
 */
#include "core/recording/recorder.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;
namespace fs = std::filesystem;

namespace {

// Builds the JSON payload whose battery and mode the conditions test. The mode is inserted
// unescaped, so it must not contain quotes or backslashes.
std::string telemetry(int battery, const std::string& mode) {
    return R"({"date": "2026-12-16 12:00:00", "battery": )" + std::to_string(battery) +
           R"(, "mode": ")" + mode + R"("})";
}

class Search : public WindowTest {
  protected:
    QLineEdit* entry() { return controller->view().mqtt_search_entry; }
    // Types the search and presses Return; waits until the list shows its outcome.
    void search_for(const QString& text) {
        entry()->setFocus();
        entry()->clear();
        QTest::keyClicks(entry(), text);
        QTest::keyClick(entry(), Qt::Key_Return);
        ASSERT_TRUE(qt_wait_until([&] { return !controller->search().searching(); }));
    }
    // The topics of the rows, top first.
    QStringList listed() const {
        // Cuts the topic out of a row's text, from "units/" to the next blank.
        QStringList topics;
        for (const QString& row : rows())
            topics << row.mid(row.indexOf("units/")).section(' ', 0, 0);
        return topics;
    }
};

TEST_F(Search, ConditionsListExactlyTheMatchesOverEverythingKeptAndArrivalsThatMatchFollow) {
    open_window();
    connect_from_command_line(broker->address());
    await_subscription();
    // Batteries run from 0 to 29 and even ones dock, so "battery < 10 and dock" fits 0, 2, 4, 6
    // and 8.
    for (int i = 0; i < 30; ++i)
        publisher->publish("units/" + std::to_string(i),
                           telemetry(i, i % 2 == 0 ? "dock" : "drive"));
    ASSERT_TRUE(qt_wait_until([&] {
        // Called on each poll, so that messages which have arrived by then get into the list.
        controller->monitor().update_mqtt_message_list();
        return rows().size() == 30;
    }));

    search_for(R"(battery < 10 and mode == "dock")");
    // QoS 1 messages may pass one another: the order is the store's.
    QStringList expected = {"units/8", "units/6", "units/4", "units/2", "units/0"};
    QStringList got = listed();
    // Sorted as text, which works here because the expected topics end in a single digit.
    std::sort(got.begin(), got.end(), std::greater<>());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(status_line(), "5 of 30 messages match");

    publisher->publish("units/40", telemetry(3, "dock"));
    publisher->publish("units/41", telemetry(3, "drive"));
    // Only units/40 fits the search still in force; units/41 has the battery but not the mode.
    // Both are kept, which makes the 32 further down.
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() == 6; }));
    EXPECT_EQ(listed().front(), "units/40");

    // A search that cannot be read says where and leaves the list as it is.
    search_for("battery <");
    // "battery <" has 9 characters, so the missing value is reported at 10, just past the end.
    EXPECT_EQ(status_line(),
              "ERROR:  The search cannot be read at character 10: expected a number, text "
              "in double quotes, true, false or null");
    EXPECT_EQ(rows().size(), 6);

    search_for("units/2");  // plain text: units/2, units/20 ... units/29
    EXPECT_EQ(rows().size(), 11) << rows().join("\n").toStdString();
    search_for("");
    controller->monitor().update_mqtt_message_list();
    EXPECT_EQ(rows().size(), 32);
    EXPECT_EQ(status_line(), "Every message is listed again");
}

// A hostile search is refused with where and why, and the window goes on.
TEST_F(Search, NestingTooDeepAndSearchesTooLongAreRefusedWhole) {
    open_window();
    struct Case {
        QString text;
        QString said;
    };
    // The first text has 24007 characters, short enough to be read, and fails at the 201st
    // parenthesis. The second has 9 before the x's, 40000 of them and a closing quote: 40010.
    const std::vector<Case> cases = {
        {QString(12000, '(') + "seq < 5" + QString(12000, ')'),
         "ERROR:  The search cannot be read at character 201: parentheses and not are nested "
         "more than 200 levels deep"},
        {"topic ~ \"" + QString(40000, 'x') + "\"",
         "ERROR:  The search is 40010 characters long; at most 32767 are read, so it was not run"},
    };
    for (const Case& c : cases) {
        // Pasted: typed key by key would take minutes.
        entry()->setText(c.text);
        // A QLineEdit cuts its text at 32767 characters by default. The entry must take the whole
        // text, or a shortened search would run as if it were what the user pasted.
        EXPECT_EQ(entry()->text().size(), c.text.size());
        entry()->setFocus();
        QTest::keyClick(entry(), Qt::Key_Return);
        // No wait is needed, as the refusal is there when the key press returns.
        EXPECT_EQ(status_line(), c.said);
    }
}

TEST_F(Search, AnOpenedRecordingIsSearchedAsItIsRead) {
    const fs::path file = make_temp_dir("search") / "site.sqlite";
    {
        // The recorder lives in a block of its own, so that it is closed before the window opens
        // the file.
        Recorder recorder(file, {.broker = "site"});
        for (int i = 0; i < 2000; ++i)
            recorder.record({.topic = "units/" + std::to_string(i % 20),
                             .payload = telemetry(i % 100, "dock"),
                             .delivery = {.qos = 1}});
    }
    open_window();
    controller->recording().open_recording(file);
    ASSERT_TRUE(qt_wait_until([&] { return !controller->recording().opening(); }));
    // The two halves do not overlap: units/5 gets batteries 5, 25, 45, 65 and 85, so 20 and 100
    // add up to 120.
    search_for("battery == 99 or topic == \"units/5\"");
    // battery 99 is on units/19 (i = 99, 199, ...): 20 of them; units/5 has 100.
    EXPECT_EQ(rows().size(), 120);
    EXPECT_EQ(status_line(), "120 of 2000 messages match");
    for (const QString& topic : listed()) EXPECT_TRUE(topic == "units/5" || topic == "units/19");
}

}  // namespace
