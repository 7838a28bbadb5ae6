/*
 * Drives the program's window against an MQTT broker and checks what a user would see: the message
 * list, the status area, the status line, the clipboard and exported files. The fixture opens the
 * window, connects it and waits for the subscription; a test then publishes, and the message
 * travels through the broker to the controller and into the list. Arrival is asynchronous, so
 * tests wait with qt_wait_until before they read the widgets. The list is newest first: row 0 is
 * the latest message, and an older row's index grows as more arrive.
 */
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QToolButton>
#include <utility>

#include "support/temp_dir.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// Characters the id takes at the right end of a row, after 30 for the date and 100 for the topic,
// which makes 166 in a row.
constexpr int ID_LENGTH = 36;

class Monitor : public WindowTest {
  protected:
    // The order matters: the connection needs the window, and a message published before the
    // subscription exists would not be delivered, so a test's first wait would run out.
    void SetUp() override {
        open_window();
        connect_from_command_line(broker->address());
        await_subscription();
    }

    // expected_rows is the length of the whole list afterwards, not the number of rows added, and
    // must match exactly. A failed ASSERT leaves only this helper; the calling test goes on, so
    // its later checks may fail as well.
    void publish_and_wait(const std::string& topic, const std::string& payload, int expected_rows) {
        publisher->publish(topic, payload);
        ASSERT_TRUE(qt_wait_until([&] { return rows().size() == expected_rows; }))
            << rows().join("\n").toStdString();
    }
};

TEST_F(Monitor, ListsRowsNewestFirstWithTheirFieldsPadded) {
    // The tester is attached before the first message so that it checks the model's signals and
    // indexes during the insertions; in Fatal mode an inconsistency ends the test program at once.
    QAbstractItemModelTester tester(controller->view().mqtt_message_list->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    publisher->publish("site/gw/1", R"({"date": "2026-12-15 10:00:01", "n": 1})");
    publisher->publish("site/gw/2", R"({"date": "2026-12-15 10:00:02", "n": 2})");
    publisher->publish("a b/ü", R"({"date": "é", "n": 3})");
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() == 3; }));
    const QStringList listed = rows();
    // Padding counts characters, not UTF-8 bytes: "é" plus 29 blanks fills the 30 of the date, and
    // the five characters of "a b/ü" plus 95 blanks fill the 100 of the topic.
    EXPECT_TRUE(listed[0].startsWith("é" + QString(29, ' ') + "a b/ü" + QString(95, ' ')))
        << listed[0].toStdString();
    EXPECT_TRUE(listed[2].startsWith("2026-12-15 10:00:01" + QString(11, ' ') + "site/gw/1" +
                                     QString(91, ' ')));
    for (const QString& row : listed) EXPECT_EQ(row.size(), 30 + 100 + ID_LENGTH);
    EXPECT_NE(listed[0].right(ID_LENGTH), listed[1].right(ID_LENGTH));
}

// A row's topic and payload go to the clipboard as received, the payload indented; "Clear"
// empties the list as a connect does, and "Publish…" opens the publish window.
TEST_F(Monitor, ARowsTopicAndPayloadAreCopiedAndClearEmptiesTheList) {
    publish_and_wait("units/ü 3", R"({"date": "d", "note": "say \"hi\"\tthere"})", 1);
    const QStringList offered = right_click_row(0, "Copy Topic");
    EXPECT_EQ(offered.mid(offered.size() - 2), (QStringList{"Copy Topic", "Copy Payload"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "units/ü 3");
    // Indenting puts each member on its own line behind four blanks, while the escapes inside the
    // string stay escapes: the tab is still written as \t.
    right_click_row(0, "Copy Payload");
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "{\n    \"date\": \"d\",\n    \"note\": \"say \\\"hi\\\"\\tthere\"\n}");

    click(controller->view().mqtt_clear_button);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(status_line(), "The list was cleared");
    publish_and_wait("units/4", R"({"date": "e"})", 1);

    click(controller->view().mqtt_publish_button);
    ASSERT_NE(controller->publishing().window(), nullptr);
    EXPECT_TRUE(controller->publishing().window()->isVisible());
}

// A row is one line: a date with line ends and controls shows them as escapes, and the rows stay
// one line high.
TEST_F(Monitor, ARowWithLineEndsInItsDateStaysOneLine) {
    QListView* list = controller->view().mqtt_message_list;
    publish_and_wait("plain", R"({"date": "d"})", 1);
    // The height of a plain row is the yardstick, taken now because the next message will take
    // over index 0.
    const int one_line = list->visualRect(list->model()->index(0, 0)).height();
    publish_and_wait("plain/2", R"({"date": "a\nb\t\r\u001b"})", 2);
    // The six characters received become twelve: a, \n, b, \t, \r and \x1b. So 18 blanks fill the
    // date column to 30, which means the padding is measured after the escaping.
    EXPECT_TRUE(rows().front().startsWith("a\\nb\\t\\r\\x1b" + QString(18, ' ') + "plain/2"))
        << rows().front().toStdString();
    list->viewport()->repaint();
    EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).height(), one_line);
}

TEST_F(Monitor, MalformedMessagesGetARowAndAnErrorInTheStatusLine) {
    // Three ways to lack a usable date: the key is missing, its value is a number, or the payload
    // is an array. Each still adds a row.
    publish_and_wait("a", R"({"no_date": 1})", 1);
    publish_and_wait("b", R"({"date": 5})", 2);
    publish_and_wait("c", R"([1, 2])", 3);
    EXPECT_EQ(rows(), (QStringList{"Malformed Message", "Malformed Message", "Malformed Message"}));
    ASSERT_TRUE(qt_wait_until([&] { return status_line().startsWith("ERROR:  Cannot"); }));
    // The last of them cannot be shown, so the status refresh's error follows the intake's.
    EXPECT_TRUE(qt_wait_until([&] {
        return status_line() == "ERROR:  Cannot display Message Status! Malformed payload?";
    }));
    EXPECT_EQ(colour_of(controller->view().application_status_label), QColor(Qt::red));
}

TEST_F(Monitor, AMalformedRowCanBeSelectedAndShown) {
    publish_and_wait("a topic with blanks", R"({"no_date": "x y"})", 1);
    publish_and_wait("b", R"({"date": "d"})", 2);
    // Row 1 is the malformed message, since the other one arrived later. Its payload is still an
    // object and can be rendered: "no_date:" has 8 characters, and 22 blanks bring the value to
    // column 30.
    click_row(1);
    EXPECT_TRUE(qt_wait_until([&] {
        return status_area() == "no_date:" + QString(22, ' ') + "x y\n";
    })) << status_area().toStdString();
}

TEST_F(Monitor, TheErrorOfAMalformedMessageAppearsWithinARefresh) {
    controller->status_line().show("before");
    publisher->publish("x", R"({"date": ["not text"]})");
    EXPECT_TRUE(qt_wait_until(
        [&] {
            return status_line() ==
                   "ERROR:  Cannot handle incoming message!  Malformed message received?";
        },
        1500));
}

TEST_F(Monitor, ApplyingAFilterNarrowsLaterMessagesAndKeepsTheRowsListed) {
    const std::vector<std::string> topics = {"a", "a/b", "a/b/c", "b"};
    // Each filter stands beside the topics it should let through, in publishing order. "a/+" takes
    // exactly one level below a, "a/#" also takes a itself, and an empty filter passes everything,
    // as "#" does.
    const std::vector<std::pair<QString, QStringList>> filters = {{"a/+", {"a/b"}},
                                                                  {"a/#", {"a", "a/b", "a/b/c"}},
                                                                  {"a/b", {"a/b"}},
                                                                  {"#", {"a", "a/b", "a/b/c", "b"}},
                                                                  {"", {"a", "a/b", "a/b/c", "b"}}};
    int listed = 0;
    int round = 0;
    for (const auto& [filter, passing] : filters) {
        // The round ends with a message that every filter passes; the broker keeps one
        // publisher's order, so once it is listed, the round's other messages have been decided.
        const QString end_date = "end/" + QString::number(++round);
        controller->view().mqtt_filter_entry->setText(filter);
        click(controller->view().mqtt_filter_submit_button);
        EXPECT_EQ(status_line(), "MQTT filter applied successfully.");
        for (const std::string& topic : topics) publisher->publish(topic, R"({"date": "d"})");
        // The topic a/b matches all five filters, and the round number in the date keeps an end
        // row of an earlier round from ending this wait.
        publisher->publish("a/b", R"({"date": ")" + end_date.toStdString() + "\"}");
        ASSERT_TRUE(qt_wait_until([&] { return !rows().filter(end_date).isEmpty(); }));
        const QStringList now = rows();
        // Rows of earlier rounds stay listed, so just the new ones at the top are judged. Round 1
        // lists a/b and its end row, 2 in all; round 2 brings the list to 6, so added is 4 and i
        // runs from 3 down to 0: a, a/b, a/b/c, then the end row, which is skipped. Counting down
        // restores publishing order.
        const int added = static_cast<int>(now.size()) - listed;
        QStringList added_topics;
        for (int i = added - 1; i >= 0; --i)
            if (!now[i].startsWith(end_date)) added_topics << now[i].mid(30, 100).trimmed();
        EXPECT_EQ(added_topics, passing) << filter.toStdString();
        listed = static_cast<int>(now.size());
    }
}

TEST_F(Monitor, TheStatusAreaFollowsTheNewestUntilARowIsSelected) {
    UIView& view = controller->view();
    publish_and_wait("m/1", R"({"date": "one"})", 1);
    EXPECT_TRUE(qt_wait_until([&] { return status_area().endsWith("one\n"); }));
    publish_and_wait("m/2", R"({"date": "two"})", 2);
    EXPECT_TRUE(qt_wait_until([&] { return status_area().endsWith("two\n"); }));

    click_row(1);
    EXPECT_TRUE(qt_wait_until([&] { return status_area().endsWith("one\n"); }));
    EXPECT_TRUE(view.mqtt_live_status_button->isEnabled());
    EXPECT_EQ(status_line(), "Showing Message Status for user selected message.");
    // No click and no key takes the selection away: Ctrl and Shift act as a plain click.
    click_row(1, Qt::ControlModifier);
    click_row(1, Qt::ShiftModifier);
    QTest::keyClick(view.mqtt_message_list, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_EQ(view.mqtt_message_list->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(view.mqtt_message_list->selectionModel()->selectedIndexes().front().row(), 1);
    // Ctrl on another row moves the selection instead of adding to it, so one index remains.
    click_row(0, Qt::ControlModifier);
    EXPECT_TRUE(qt_wait_until([&] { return status_area().endsWith("two\n"); }));
    click_row(1, Qt::ControlModifier);
    EXPECT_TRUE(qt_wait_until([&] { return status_area().endsWith("one\n"); }));
    EXPECT_EQ(view.mqtt_message_list->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_TRUE(view.mqtt_live_status_button->isEnabled());
    publish_and_wait("m/3", R"({"date": "three"})", 3);
    // The refresh is called directly, so the next check reads an area updated with m/3 present and
    // not a text still waiting to be replaced. The selection belongs to the message, not the
    // position: m/1 moves from row 1 to row 2.
    controller->monitor().status_area().update_message_status();
    EXPECT_TRUE(status_area().endsWith("one\n"));
    EXPECT_EQ(view.mqtt_message_list->selectionModel()->selectedIndexes().front().row(), 2);

    click(view.mqtt_live_status_button);
    EXPECT_FALSE(view.mqtt_live_status_button->isEnabled());
    EXPECT_TRUE(view.mqtt_message_list->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(status_line(), "Showing the live Message Status for incoming messages.");
    EXPECT_TRUE(qt_wait_until([&] { return status_area().endsWith("three\n"); }));
}

TEST_F(Monitor, SelectingTheRowAlreadyShownChangesNothingButTheButton) {
    publish_and_wait("m/1", R"({"date": "one"})", 1);
    EXPECT_TRUE(qt_wait_until([&] { return status_area().endsWith("one\n"); }));
    // A marker: a selection that switched to another message would overwrite it with the notice
    // about a user selected message.
    controller->status_line().show("unchanged");
    click_row(0);
    EXPECT_TRUE(
        qt_wait_until([&] { return controller->view().mqtt_live_status_button->isEnabled(); }));
    controller->monitor().status_area().update_message_status();
    EXPECT_EQ(status_line(), "unchanged");
}

TEST_F(Monitor, TheStatusAreaRendersNestingAsTheRowsOfADictionary) {
    publish_and_wait("s",
                     R"({"date": "d", "count": 2, "alarms": [{"id": 1, "level": "hi"}, {"id": 2}],
        "cfg": {"a": 1, "b": [1, "x"]}, "nums": [1, 2, 3], "none": [], "texts": ["a", "b's"], "flag": true})",
                     1);
    const auto key = [](const QString& k) {
        return k + ":" + QString(29 - static_cast<int>(k.size()), ' ');
    };
    // A list of objects takes lines of its own, three blanks deeper and with a blank line between
    // two objects. An object under a key, or a list of plain values, stays on the key's line in
    // Python notation: single quotes, double ones for b's because of its apostrophe, and True.
    const QString expected = key("date") + "d\n" + key("count") + "2\n" + key("alarms") + "\n" +
                             "   " + key("id") + "1\n" + "   " + key("level") + "hi\n" + "\n" +
                             "   " + key("id") + "2\n" + key("cfg") + "{'a': 1, 'b': [1, 'x']}\n" +
                             key("nums") + "[1, 2, 3]\n" + key("none") + "[]\n" + key("texts") +
                             "['a', \"b's\"]\n" + key("flag") + "True\n";
    EXPECT_TRUE(qt_wait_until([&] { return status_area() == expected; }))
        << status_area().toStdString();
}

TEST_F(Monitor, APayloadThatCannotBeRenderedShowsWhatWasRenderedAndTheError) {
    publish_and_wait("s", R"({"date": "d", "list": [{"id": 1}, 2]})", 1);
    EXPECT_TRUE(qt_wait_until([&] {
        return status_line() == "ERROR:  Cannot display Message Status! Malformed payload?";
    }));
    EXPECT_TRUE(status_area().startsWith("date:"));
    EXPECT_TRUE(status_area().contains("   id:"));
}

// Past 256 KiB the area shows a note that counts everything left out, and a rendering failure
// further on is still reported.
TEST_F(Monitor, TheCutOfALargePayloadCountsAllThatIsNotShown) {
    const std::string blob(300000, 'x');
    const std::string tail(1000, 'y');
    publish_and_wait("big",
                     R"({"date": "d", "blob": ")" + blob + R"(", "tail": ")" + tail +
                         R"(", "list": [{"id": 1}, 2]})",
                     1);
    EXPECT_TRUE(qt_wait_until([&] {
        return status_line() == "ERROR:  Cannot display Message Status! Malformed payload?";
    }));
    const auto key = [](const std::string& k) { return k + ":" + std::string(29 - k.size(), ' '); };
    // Rendered up to the element that is not an object, whose line end is written before it fails.
    const std::size_t whole = (key("date") + "d\n" + key("blob") + blob + "\n" + key("tail") +
                               tail + "\n" + key("list") + "\n" + "   " + key("id") + "1\n" + "\n")
                                  .size();
    // The whole rendering has 301,161 bytes: 32 for date, 300,031 for blob, 1,031 for tail, 31 for
    // list, 35 for id and one line end. Less the 262,144 shown, the note must say 39,017.
    const std::size_t shown = 256 * 1024;
    EXPECT_TRUE(status_area().endsWith(QString("\n[%1 more bytes not shown]\n").arg(whole - shown)))
        << status_area().right(80).toStdString();
}

// Past 4 MiB the area shows the payload's start, its text cut off inside a string closed, and a
// note that counts the payload's bytes left out.
TEST_F(Monitor, AHugePayloadShowsItsStartAndCountsTheRest) {
    // The payload has 5,000,048 bytes: 35 before the run of b, five million in it and 13 after.
    // The start shown covers 128 KiB, or 131,072 bytes, so the note must count 4,868,976.
    const std::string payload =
        R"({"date": "d", "level": 3, "blob": ")" + std::string(5'000'000, 'b') + R"(", "tail": 1})";
    publish_and_wait("huge", payload, 1);
    const auto key = [](const std::string& k) { return k + ":" + std::string(29 - k.size(), ' '); };
    const std::string start = key("date") + "d\n" + key("level") + "3\n" + key("blob") + "bbb";
    EXPECT_TRUE(qt_wait_until([&] {
        return status_area().startsWith(QString::fromStdString(start)) &&
               status_area().endsWith(
                   QString("\n[%1 more bytes not shown]\n").arg(payload.size() - 128 * 1024));
    })) << status_area().left(200).toStdString()
        << status_area().right(80).toStdString();
    EXPECT_FALSE(status_area().contains("tail"));
    EXPECT_NE(status_line(), "ERROR:  Cannot display Message Status! Malformed payload?");
}

}  // namespace

namespace {

// Pause holds the list still while everything received is still kept; Resume shows it all.
TEST_F(Monitor, PauseHoldsTheListAndCountsArrivalsUntilResume) {
    publish_and_wait("units/1", R"({"date": "first"})", 1);
    QToolButton* pause = controller->view().mqtt_pause_button;
    click(pause);
    EXPECT_EQ(pause->text(), "Resume");
    EXPECT_TRUE(pause->isChecked());
    // These three reach the store but not the list, so the test waits for the status line; the row
    // count would give it nothing to wait for.
    for (int i = 2; i <= 4; ++i)
        publisher->publish("units/" + std::to_string(i), R"({"date": "later"})");
    ASSERT_TRUE(qt_wait_until([&] {
        return status_line() == "List paused: 3 messages arrived since; Resume shows them";
    })) << status_line().toStdString();
    EXPECT_EQ(controller->monitor().store().size(), 4u);
    EXPECT_EQ(rows().size(), 1);

    click(pause);
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_EQ(status_line(), "The list goes on");
    // There is no wait here: the held rows have to be listed by the time the click returns.
    ASSERT_EQ(rows().size(), 4);
    EXPECT_TRUE(rows()[0].contains("units/4"));
}

// One field of a CSV record at a time, as RFC 4180 reads them.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
    std::vector<std::vector<std::string>> records(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one and the index skips its twin; a lone
            // one ends the quoted part, so "a""b",c gives a"b and c. Commas and line ends are
            // tested only outside quotes and are plain text within.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().push_back(std::exchange(field, {}));
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            records.back().push_back(std::exchange(field, {}));
            records.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    // The final CRLF has opened one record too many. The text must end with a CRLF, since a last
    // record without one would be dropped here.
    records.pop_back();
    return records;
}

// What the list shows, after the search, goes out oldest first; a payload with quotes, commas,
// tabs and line ends comes back as the list keeps it.
TEST_F(Monitor, ExportWritesTheListedMessagesToJsonLinesAndCsv) {
    // The line end and tab between the members are JSON white space, which the list drops; the
    // escaped quotes and the \t inside the note are content and must survive.
    const std::string awkward = "{\"date\": \"d3\",\r\n\t\"note\": \"say \\\"hi\\\",\\tthen\"}";
    publisher->publish("units/1", R"({"date": "d1", "n": 1})");
    publisher->publish("other/1", R"({"date": "d2"})");
    publisher->publish("units/2", awkward);
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() == 3; }))
        << rows().join("\n").toStdString();
    QLineEdit* search = controller->view().mqtt_search_entry;
    search->setText("topic ~ /^units/");
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() == 2; }));

    const auto directory = make_temp_dir("export");
    const auto export_through_dialog = [&](const std::string& name) {
        const QString path = QString::fromStdString((directory / name).string());
        // The answer is prepared before the click that starts the export. Writing may go on after
        // the click returns, so the file is read only once the exporter is no longer busy.
        answer_file_dialog(path);
        click(controller->view().mqtt_export_button);
        EXPECT_TRUE(qt_wait_until([&] { return !controller->exporting().busy(); }));
        EXPECT_EQ(status_line(), "Exported 2 messages to " + path);
        return read_file(directory / name);
    };

    const std::vector<std::string> lines = split_lines(export_through_dialog("m.jsonl"));
    ASSERT_EQ(lines.size(), 2u) << read_file(directory / "m.jsonl");
    const Value first = parse_document(lines[0]);
    EXPECT_EQ(*first.member("topic")->as<std::string>(), "units/1");
    EXPECT_EQ(*first.member("payload")->member("n")->as<std::int64_t>(), 1);
    EXPECT_EQ(*first.member("qos")->as<std::int64_t>(), 1);
    EXPECT_FALSE(*first.member("retain")->as<bool>());
    EXPECT_EQ(first.member("time")->as<std::string>()->size(), 24u);
    EXPECT_EQ(*parse_document(lines[1]).member("payload")->member("note")->as<std::string>(),
              "say \"hi\",\tthen");

    // The header makes the third record. The payload's commas would split it into more fields if
    // the writer did not quote it.
    const auto records = read_csv(export_through_dialog("m.csv"));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"time", "topic", "qos", "retain", "payload"}));
    EXPECT_EQ(records[1][1], "units/1");
    EXPECT_EQ(records[1][4], R"({"date": "d1", "n": 1})");
    EXPECT_EQ(records[2][1], "units/2");
    // The list keeps a JSON payload compact.
    EXPECT_EQ(records[2][4], R"({"date": "d3", "note": "say \"hi\",\tthen"})");
    std::filesystem::remove_all(directory);
}

}  // namespace
