/*
 * Checks recording live messages into a SQLite file, opening such a file in place of a connection,
 * and replaying one to a broker. Live recordings are read back with a reader of their own, while
 * the opening and replay tests write their input files directly and then work through the window.
 * Work that finishes in the background is awaited through the footer, the status line or the
 * outcome text; refusals are expected at once, as an exception or an outcome. The replay tests
 * build on the recording fixture and share its folder.
 */
#include <sys/stat.h>

#include <QMenu>
#include <QRegularExpression>
#include <algorithm>
#include <fstream>

#include "core/recording/recorder.h"
#include "core/recording/recording_reader.h"
#include "core/recording/sqlite_database.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/test_subscriber.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;
namespace fs = std::filesystem;

namespace {

// The base that reading() adds its seconds to, in microseconds.
constexpr std::int64_t NOON_US = 1'797'422'400'000'000;  // 2026-12-16 12:00:00 UTC

// Puts the same second into the time of receipt and into the payload: reading(1, 19, 2) is
// received 2'000'000 us after noon and says 12:00:02. The text reads as a time for seconds 0 to
// 59, while the time of receipt also takes larger values, such as the 3600 of the pause test. The
// LL matters there: 3600 times 1'000'000 does not fit in a 32-bit int.
RecordedMessage reading(int unit, int battery, int second) {
    return {.received_at_us = NOON_US + second * 1'000'000LL,
            .topic = "units/" + std::to_string(unit),
            .payload = R"({"date": "2026-12-16 12:00:)" +
                       QString::number(second).rightJustified(2, '0').toStdString() +
                       R"(", "battery": )" + std::to_string(battery) + "}",
            .delivery = {.qos = 1}};
}

// The recorder is destroyed on return, so callers open the file when nothing is writing to it any
// more.
void write_recording(const fs::path& path, const std::vector<RecordedMessage>& messages) {
    Recorder recorder(path, {.broker = "site:1883"});
    for (const RecordedMessage& message : messages) recorder.record(message);
}

// Gives each test a folder of its own, as gtest builds a new fixture for each one, and access to
// the footer and the recording menu.
class Recordings : public WindowTest {
  protected:
    RecordingController& recording() { return controller->recording(); }
    QString footer() const { return controller->view().mqtt_recording_label->text(); }
    // Finds an entry by its exact text, ellipsis included. A text that is not there records a
    // failure and yields null, and the callers use the result directly, so renaming a menu entry
    // means changing it here too.
    QAction* menu_action(const QString& text) {
        for (QAction* action : controller->view().mqtt_recording_button->menu()->actions())
            if (action->text() == text) return action;
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }

    fs::path folder = make_temp_dir("recordings");
};

TEST_F(Recordings, EveryMessageIsRecordedWhileTheFooterCountsAndStopSaysHowMany) {
    open_window();
    connect_from_command_line(broker->address());
    await_subscription();
    const fs::path file = folder / "bench.sqlite";
    recording().record_into(file);
    EXPECT_FALSE(menu_action("Record…")->isEnabled());
    publisher->publish("units/1", R"({"date": "2026-12-16 12:00:00", "battery": 80})");
    publisher->publish("units/1", "not json");
    // The explicit length keeps the leading zero byte, which would otherwise end the string. With
    // the plain text before it, this shows that the recording also takes what the list leaves out.
    publisher->publish("units/2", std::string("\x00\xff", 2));
    ASSERT_TRUE(qt_wait_until([&] {
        return footer().startsWith("● Recording to bench.sqlite: 3 messages");
    })) << footer().toStdString();
    EXPECT_EQ(rows().size(), 1);  // the list keeps only the JSON message

    menu_action("Stop Recording")->trigger();
    // Stopping finishes in the background. The file is not read back until the status line has
    // reported the count.
    ASSERT_TRUE(qt_wait_until([&] {
        return status_line() == "3 messages recorded in bench.sqlite";
    })) << status_line().toStdString();
    EXPECT_EQ(footer(), "");
    EXPECT_TRUE(menu_action("Record…")->isEnabled());
    EXPECT_FALSE(menu_action("Stop Recording")->isEnabled());
    EXPECT_EQ(RecordingReader(file).count(), 3u);
    EXPECT_EQ(RecordingReader(file).session().broker, broker->address());

    // A second recording into the same file is refused by name; the first stays.
    EXPECT_THROW(recording().record_into(file), RecordingError);
    EXPECT_EQ(RecordingReader(file).count(), 3u);
}

// A recording that stops on its own (here at a file size limit) keeps saying why in the footer
// while the status line moves on, until the next recording begins.
TEST_F(Recordings, ARecordingThatStopsSaysWhyUntilTheNextOneBegins) {
    open_window();
    connect_from_command_line(broker->address());
    await_subscription();
    {
        // The payloads come to 100 times 8192, or 819'200 bytes, against a limit of 262'144, so
        // the file must hit the limit well before the last message. The block keeps the limit away
        // from the next recording, which has to be able to start.
        const FileSizeLimit limit(256 * 1024);
        recording().record_into(folder / "full.sqlite");
        for (int i = 0; i < 100; ++i)
            publisher->publish("big/" + std::to_string(i), std::string(8192, 'x'));
        ASSERT_TRUE(qt_wait_until([&] { return footer().startsWith("Recording stopped: "); }))
            << footer().toStdString();
    }
    EXPECT_EQ(colour_of(controller->view().mqtt_recording_label), QColor(Qt::red));
    // Neither a new status text nor a new connection may take the reason out of the footer;
    // beginning another recording does.
    controller->status_line().show("later");
    connect_from_command_line(broker->address());
    EXPECT_TRUE(footer().startsWith("Recording stopped: ")) << footer().toStdString();

    recording().record_into(folder / "next.sqlite");
    EXPECT_TRUE(footer().startsWith("● Recording to next.sqlite")) << footer().toStdString();
}

// Opening must throw before any background work starts, so nothing is waited for. A FIFO without a
// writer would block a plain open for reading, which makes it the case that shows whether the kind
// of file is checked first.
TEST_F(Recordings, WhatIsNotARecordingFileIsRefusedAtOnce) {
    open_window();
    const fs::path fifo = folder / "fifo.sqlite";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [file, reason] : std::vector<std::pair<fs::path, std::string>>{
             {fifo, "it is not a regular file"}, {folder, "it is a folder, not a file"}}) {
        try {
            recording().open_recording(file);
            ADD_FAILURE() << "opened " << file;
        } catch (const RecordingError& e) {
            EXPECT_EQ(std::string(e.what()), file.string() + ": " + reason);
        }
    }
}

// Opens a file while connected and with a filter set. The connection must go, the filter must
// stay, and a new connection must clear both the list and the footer.
TEST_F(Recordings, AnOpenedRecordingIsListedWithoutABrokerAndTheFilterApplies) {
    const fs::path file = folder / "site.sqlite";
    std::vector<RecordedMessage> messages = {reading(1, 90, 0), reading(2, 70, 1),
                                             reading(1, 19, 2), reading(2, 15, 3)};
    // Counted among the five messages but not listed, as it is not JSON. Of the other four, the
    // filter units/1 keeps those at seconds 0 and 2, so two rows remain, newest first.
    messages.push_back(
        {.received_at_us = NOON_US + 4'000'000, .topic = "units/1", .payload = "text"});
    write_recording(file, messages);
    open_window();
    connect_from_command_line(broker->address());
    await_subscription();
    controller->view().mqtt_filter_entry->setText("units/1");
    click(controller->view().mqtt_filter_submit_button);

    recording().open_recording(file);
    ASSERT_TRUE(qt_wait_until([&] { return !recording().opening(); }));
    // Refreshes the list directly, so that the rows below do not depend on when it would next be
    // updated.
    controller->monitor().update_mqtt_message_list();

    EXPECT_FALSE(connected());
    EXPECT_EQ(connection_label(), "Disconnected");
    const QString opened = footer();
    EXPECT_TRUE(opened.startsWith("Opened site.sqlite: 5 messages, ")) << opened.toStdString();
    // Said once in the footer, not twice side by side.
    EXPECT_FALSE(status_line().contains("Opened")) << status_line().toStdString();
    const QStringList shown = rows();
    ASSERT_EQ(shown.size(), 2) << shown.join("\n").toStdString();
    EXPECT_TRUE(shown[0].startsWith("2026-12-16 12:00:02")) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].startsWith("2026-12-16 12:00:00"));
    click_row(0);
    // A render of the newest row begun before the click may still land first.
    EXPECT_TRUE(qt_wait_until([&] {
        // The value belongs to row 0, the reading at second 2. The closing \b keeps a longer
        // number such as 190 from matching.
        return status_area().contains(QRegularExpression("battery:\\s+19\\b"));
    })) << status_area().toStdString();

    // A live connection takes the list back.
    connect_from_command_line(broker->address());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(footer(), "");
}

// Adds the replay window to the recording fixture.
class ReplayFromWindow : public Recordings {
  protected:
    // Returns the window already open, if there is one, so that the fields a test has set survive
    // from call to call.
    ReplayWindow& window() {
        ReplayWindow* open = controller->replay().window();
        return open ? *open : *controller->replay().open_window();
    }
    QString outcome() { return window().outcome->text(); }
    void open_connected() {
        open_window();
        connect_from_command_line(broker->address());
        await_subscription();
    }
};

TEST_F(ReplayFromWindow, AsFastAsPossibleWithATopicRewriteEveryMessageArrives) {
    const fs::path file = folder / "site.sqlite";
    std::vector<RecordedMessage> messages;
    // Twenty readings, a second apart, over four topics. Played at the recorded pace they would
    // take 19 seconds.
    for (int i = 0; i < 20; ++i) messages.push_back(reading(i % 4, i, i));
    write_recording(file, messages);
    open_connected();
    // Subscribed before the start, since messages that are not retained are lost to a later
    // subscriber.
    TestSubscriber staging(broker->port(), "staging/#");

    window().file->setText(QString::fromStdString(file.string()));
    window().speed_choice->setCurrentIndex(2);
    // The part before the equals sign is replaced by the part after it: units/3 becomes
    // staging/units/3, which is what brings it under the watcher's filter.
    window().topic_rewrite->setText("units/=staging/units/");
    click(window().start);
    ASSERT_TRUE(qt_wait_until([&] { return outcome().startsWith("Replayed"); }))
        << outcome().toStdString();

    EXPECT_EQ(outcome(), "Replayed 20 messages; the broker acknowledged 20");
    EXPECT_EQ(window().progress->value(), 20);
    ASSERT_TRUE(staging.await(20));
    // Compares by position, so the replay has to keep the recorded order across topics as well as
    // the payloads.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(staging.seen()[i].topic, "staging/units/" + std::to_string(i % 4));
        EXPECT_EQ(staging.seen()[i].payload, messages[i].payload);
    }
}

TEST_F(ReplayFromWindow, PauseHoldsTheReplayAndStopEndsIt) {
    const fs::path file = folder / "slow.sqlite";
    // The third message is due an hour after the second.
    write_recording(file, {reading(1, 1, 0), reading(1, 2, 0), reading(1, 3, 3600)});
    open_connected();
    window().file->setText(QString::fromStdString(file.string()));
    click(window().start);
    EXPECT_FALSE(window().start->isEnabled());
    ASSERT_TRUE(qt_wait_until([&] { return window().progress->value() == 2; }));
    click(window().pause);
    EXPECT_EQ(window().pause->text(), "Resume");
    // Pressed while paused: stopping must work without resuming first, and must turn the pause
    // button's text back to "Pause".
    click(window().stop);
    ASSERT_TRUE(qt_wait_until([&] { return outcome().startsWith("Stopped"); }))
        << outcome().toStdString();
    EXPECT_EQ(outcome(), "Stopped after 2 of 3 messages");
    EXPECT_TRUE(window().start->isEnabled());
    EXPECT_EQ(window().pause->text(), "Pause");
}

// The faults are put right or added one at a time, which shows the order of the checks: the
// connection comes before the file, and the topic rewrite before the file too.
TEST_F(ReplayFromWindow, WhatCannotBeReplayedIsSaidInTheOutcome) {
    const fs::path not_a_recording = folder / "notes.txt";
    std::ofstream(not_a_recording) << "notes";
    open_window();
    window().file->setText(QString::fromStdString(not_a_recording.string()));
    click(window().start);
    EXPECT_EQ(outcome(), "Not connected");

    connect_from_command_line(broker->address());
    click(window().start);
    EXPECT_EQ(outcome().toStdString(),
              not_a_recording.string() + ": not a Pelworth recording (not a SQLite database)");
    // The file is still not a recording, yet the outcome now names the rewrite, so that is looked
    // at first.
    window().topic_rewrite->setText("no equals sign");
    click(window().start);
    EXPECT_TRUE(outcome().startsWith("A topic rewrite reads OLD=NEW")) << outcome().toStdString();
    EXPECT_EQ(colour_of(window().outcome), QColor(Qt::red));
}

}  // namespace
