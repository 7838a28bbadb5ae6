/*
 * Drives the publish window through its own widgets against a test broker, then checks two sides:
 * the text the window shows and, in several tests, the messages a separate subscriber receives. A
 * test fills in the fields, presses publish and waits for an outcome before it compares anything,
 * because acknowledgements, rows and replies arrive through the event loop. Subscribers are
 * created before the publish they watch, except where the test is about what the broker has
 * retained. Field values stay in the window between publishes, so a test that sends several
 * messages has to reset what it does not want carried over.
 */
#include <sys/stat.h>

#include <QMenu>
#include <QMessageBox>
#include <algorithm>

#include "support/silent_broker.h"
#include "support/temp_dir.h"
#include "support/test_subscriber.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;
namespace fs = std::filesystem;

namespace {

// Shared steps for the tests below. window() goes through open_window() on each call, so fill()
// and the checks after it rely on repeated calls reaching the same window with its fields intact.
class Publish : public WindowTest {
  protected:
    // The version goes into the settings before the window opens and connects. Waiting for the
    // subscription at the end matters because a broker does not deliver an unretained message to a
    // client that subscribes after it was published.
    void open_connected(MqttVersion version = MqttVersion::v3_1_1) {
        settings.mqtt_version = version;
        open_window();
        connect_from_command_line(broker->address());
        await_subscription();
    }
    PublishController& publishing() { return controller->publishing(); }
    PublishWindow& window() { return publishing().open_window(); }
    QString outcome() { return window().outcome->text(); }

    // Sets these four fields and no others: the hex box, the properties and the repeat and reply
    // options keep their last values. The index of the QoS box is used as the QoS itself, 0 to 2.
    void fill(const QString& topic, const QString& payload, int qos = 1, bool retain = false) {
        window().topic->setText(topic);
        window().payload->setPlainText(payload);
        window().qos->setCurrentIndex(qos);
        window().retain->setChecked(retain);
    }
    // Publishes and waits until the outcome is no longer the wait for an acknowledgement.
    void press_publish(int timeout_ms = 10000) {
        // Without this, the outcome of the previous publish would satisfy the wait below at once
        // and be taken for the new one.
        window().outcome->clear();
        click(window().publish);
        // A fatal assertion in a helper leaves the helper, not the test. After a timeout the test
        // carries on, so callers still compare the outcome themselves.
        ASSERT_TRUE(qt_wait_until(
            [&] {
                return !outcome().isEmpty() && !outcome().startsWith("Waiting") &&
                       !outcome().startsWith("Sending");
            },
            timeout_ms))
            << outcome().toStdString();
    }
};

// Covers a publish without a connection, four payloads that are sent, and one that is refused
// because of its hex, then checks which of the six attempts entered the history.
TEST_F(Publish, SendsWhatIsTypedByteForByteAndSaysHowItWent) {
    open_window();
    fill("units/3/command", R"({"mode": "dock"})");
    press_publish();
    EXPECT_EQ(outcome(), "Not connected");
    connect_from_command_line(broker->address());
    await_subscription();
    TestSubscriber watcher(broker->port(), "units/#");

    // payload is what is typed and sent the bytes expected at the subscriber; they differ when hex
    // is set. outcome is compared as a prefix, since an acknowledgement goes on to give the time
    // taken.
    struct Case {
        QString payload;
        int qos;
        bool retain;
        bool hex;
        std::string sent;
        QString outcome;
        QString note;
    };
    // The hex row turns eleven typed characters into four bytes. Its expected string needs the
    // explicit length 4, because it begins with a zero byte and would otherwise be built empty.
    // That row expects no JSON note, while the empty payload does get one.
    const Case cases[] = {
        {R"({"date": "d", "mode": "dock"})", 1, false, false, R"({"date": "d", "mode": "dock"})",
         "Acknowledged", ""},
        {"{\"half\": \n\t", 0, false, false, "{\"half\": \n\t", "Sent", "Not JSON: sent as text"},
        {"00 ff 0d 0a", 2, true, true, std::string("\x00\xff\r\n", 4), "Acknowledged", ""},
        {"", 1, false, false, "", "Acknowledged", "Not JSON: sent as text"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The index gives each case a topic of its own, which the sort below uses to restore the
        // order of the table. That works while the index has one digit: "10" would sort before
        // "2".
        fill(QString("units/3/command/%1").arg(i), c.payload, c.qos, c.retain);
        // Set for each case because fill() leaves the box alone. Otherwise the last case would
        // still be read as hex after the third.
        window().hex->setChecked(c.hex);
        press_publish();
        EXPECT_TRUE(outcome().startsWith(c.outcome)) << outcome().toStdString();
        EXPECT_EQ(window().payload_note->text(), c.note);
    }
    // The outcome still belongs to the last case, which has QoS 1 and so ends with an
    // acknowledgement and a time.
    EXPECT_TRUE(
        QRegularExpression("^Acknowledged by the broker in \\d+ ms$").match(outcome()).hasMatch());
    ASSERT_TRUE(watcher.await(std::size(cases)));
    // Messages of different QoS may overtake one another.
    auto seen = watcher.seen();
    std::sort(seen.begin(), seen.end(),
              [](const auto& a, const auto& b) { return a.topic < b.topic; });
    // Retain is left out of the comparison: a subscriber that was already listening gets a newly
    // published retained message with the flag clear, so case 2 would not show it here.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(seen[i].payload, cases[i].sent) << i;
        EXPECT_EQ(seen[i].qos, cases[i].qos) << i;
    }
    // Broken hex is refused before anything is sent.
    fill("units/3/command", "0g");
    window().hex->setChecked(true);
    press_publish();
    EXPECT_EQ(outcome(), "Not hex at character 2");
    EXPECT_EQ(colour_of(window().outcome), QColor(Qt::red));

    // The JSON one comes back through the subscription like any message.
    ASSERT_TRUE(qt_wait_until([&] { return rows().filter("units/3/command/0").size() == 1; }))
        << rows().join("\n").toStdString() << status_line().toStdString();
    // Every message that was sent is in the history, newest first: neither the one sent while
    // not connected nor the broken hex is.
    EXPECT_EQ(window().history->count(), 4);
    EXPECT_TRUE(window().history->item(0)->text().contains("units/3/command/3"));
}

// Formatting works on the text in the editor, so no connection is made. Text that parses is
// rewritten with four spaces per level; text that does not must stay exactly as typed, with the
// note saying why.
TEST_F(Publish, FormatJsonIndentsAPayloadThatParsesAndLeavesOneThatDoesNot) {
    open_window();
    window().payload->setPlainText(R"({"a":[1,{"b":null}]})");
    click(window().format_json);
    EXPECT_EQ(
        window().payload_text().toStdString(),
        "{\n    \"a\": [\n        1,\n        {\n            \"b\": null\n        }\n    ]\n}");
    window().payload->setPlainText("{oops");
    click(window().format_json);
    EXPECT_EQ(window().payload_text().toStdString(), "{oops");
    EXPECT_TRUE(window().payload_note->text().startsWith("Not JSON: "))
        << window().payload_note->text().toStdString();
}

// Checks the two ways into the window, the shortcut and the row menu, and that the second fills in
// topic, payload, QoS and retain from the row clicked.
TEST_F(Publish, CtrlPAndPublishAgainOpenTheWindowFilledFromTheRow) {
    open_connected();
    controller->view().notebook->setCurrentIndex(0);
    // The shortcut has to work while a text entry has the focus, so the key press goes to the
    // filter entry itself.
    controller->view().mqtt_filter_entry->setFocus();
    QTest::keyClick(controller->view().mqtt_filter_entry, Qt::Key_P, Qt::ControlModifier);
    // Asks publishing() for the window because the fixture's window() would open one itself and
    // hide a shortcut that did nothing.
    ASSERT_NE(publishing().window(), nullptr);
    EXPECT_TRUE(publishing().window()->isVisible());
    EXPECT_EQ(publishing().window()->windowTitle(), "Publish");
    EXPECT_FALSE(publishing().window()->isModal());
    // Closed so that the visibility check after the row menu shows that Publish Again brought the
    // window up.
    publishing().window()->close();

    // A retained message comes flagged as such when a subscription finds it kept, as after a
    // reconnect; as it happens it comes as any message.
    publisher->publish("units/7/state", R"({"date": "d", "mode": "dock"})", 0, true);
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() == 1; }));
    // Connecting again empties the list.
    connect_from_command_line(broker->address());
    // This row comes from the broker's retained copy, delivered to the new subscription with the
    // retain flag set. The checks on the retain box and on Clear Retained Message depend on that.
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() == 1; }));
    publisher->publish("units/8/state", R"({"date": "e"})", 1, false);
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() == 2; }));
    // The newest message is row 0, so units/7 has moved to row 1. The call both returns the
    // entries offered and picks the named one, which is why the window is expected to be visible
    // without another step.
    const QStringList offered = right_click_row(1, "Publish Again…");
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(offered.front(), "Publish Again…");
    EXPECT_TRUE(offered.contains("Clear Retained Message"));
    ASSERT_TRUE(publishing().window()->isVisible());
    EXPECT_EQ(window().topic->text(), "units/7/state");
    EXPECT_EQ(window().payload_text(), R"({"date": "d", "mode": "dock"})");
    EXPECT_EQ(window().qos->currentIndex(), 0);
    EXPECT_TRUE(window().retain->isChecked());
    // The second row differs from the first in QoS and retain, so a value left over from the first
    // fill would show.
    right_click_row(0, "Publish Again…");
    EXPECT_EQ(window().topic->text(), "units/8/state");
    EXPECT_EQ(window().qos->currentIndex(), 1);
    EXPECT_FALSE(window().retain->isChecked());
}

// A QoS 1 message waits for an acknowledgement and gives up after ten seconds. A QoS 0 message has
// none in MQTT, so the same broker lets it end as "Sent".
TEST_F(Publish, ABrokerThatNeverAcknowledgesIsReportedAfterTenSeconds) {
    SilentBroker silent;
    open_window();
    connect_from_command_line("127.0.0.1:" + std::to_string(silent.port()));
    ASSERT_TRUE(connected());
    fill("t", "{}", 1);
    // The default wait of 10000 ms would run out at about the same moment as the window's own
    // limit of 10 s; 30000 ms leaves room for the outcome to appear.
    press_publish(30000);
    EXPECT_EQ(outcome(), "Not acknowledged within 10 s");
    EXPECT_EQ(silent.published(), 1);
    fill("t", "{}", 0);
    press_publish();
    EXPECT_EQ(outcome(), "Sent");
}

// Publishes two messages with different settings, saves them, starts again with an empty history
// and checks that the file brings them back, properties included. Failed opens afterwards must
// leave those two entries in place.
TEST_F(Publish, TheHistoryIsSavedToALibraryThatOpensBackAndLoadsWithAClick) {
    open_connected(MqttVersion::v5);
    fill("a", R"({"n": 1})", 0, true);
    window().content_type->setText("application/json");
    // The button adds the row that the next two calls fill. The table takes ownership of the items
    // given to setItem.
    window().add_user_property->click();
    window().user_properties->setItem(0, 0, new QTableWidgetItem("site"));
    window().user_properties->setItem(0, 1, new QTableWidgetItem("north"));
    press_publish();
    fill("b", "raw", 2);
    // fill() does not touch the properties, so they are removed by hand. Message b then carries
    // none, and those seen after the click on a must come from the library.
    window().content_type->clear();
    window().user_properties->setRowCount(0);
    press_publish();
    const auto folder = make_temp_dir("publish-library");
    publishing().save_library(folder / "team.json");
    // Saving is waited for with the same flag as opening. The outcome is not read until it clears.
    ASSERT_TRUE(qt_wait_until([&] { return !publishing().reading_library(); }));
    EXPECT_TRUE(outcome().startsWith("Saved 2 messages to ")) << outcome().toStdString();

    // Drops the first session so that the two entries found later can come from nowhere but the
    // file.
    session.reset();
    open_connected(MqttVersion::v5);
    EXPECT_EQ(window().history->count(), 0);
    publishing().open_library(folder / "team.json");
    ASSERT_TRUE(qt_wait_until([&] { return !publishing().reading_library(); }));
    EXPECT_TRUE(outcome().startsWith("Opened 2 messages from ")) << outcome().toStdString();
    ASSERT_EQ(window().history->count(), 2);
    QListWidget* history = window().history;
    // Item 1 is the older message, a, because the newest comes first. The click goes to the
    // viewport, which is where an item view takes mouse events and whose coordinates
    // visualItemRect uses.
    QTest::mouseClick(history->viewport(), Qt::LeftButton, {},
                      history->visualItemRect(history->item(1)).center());
    EXPECT_EQ(window().topic->text(), "a");
    EXPECT_EQ(window().payload_text(), R"({"n": 1})");
    EXPECT_EQ(window().qos->currentIndex(), 0);
    EXPECT_TRUE(window().retain->isChecked());
    EXPECT_EQ(window().content_type->text(), "application/json");
    ASSERT_EQ(window().user_properties->rowCount(), 1);
    EXPECT_EQ(window().user_properties->item(0, 1)->text(), "north");

    publishing().open_library(folder / "missing.json");
    ASSERT_TRUE(qt_wait_until([&] { return !publishing().reading_library(); }));
    EXPECT_TRUE(outcome().startsWith("Cannot open ")) << outcome().toStdString();
    EXPECT_EQ(window().history->count(), 2);

    // What is not a file is refused at once, and the window never waits on it.
    const fs::path fifo = folder / "fifo.json";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    // /dev/zero, further down, would never reach an end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [file, reason] :
         std::vector<std::pair<fs::path, std::string>>{{fifo, "it is not a regular file"},
                                                       {folder, "it is a folder, not a file"},
                                                       {"/dev/zero", "it is not a regular file"}}) {
        publishing().open_library(file);
        ASSERT_TRUE(qt_wait_until([&] { return !publishing().reading_library(); }));
        EXPECT_EQ(outcome().toStdString(), "Cannot open " + file.string() + ": " + reason);
    }
    EXPECT_EQ(window().history->count(), 2);
}

// One run of 50 checks that the placeholders are filled in afresh for each message; a second, far
// too long to finish, checks the stop button.
TEST_F(Publish, ARepeatFillsInEachMessageAndStopEndsIt) {
    open_connected();
    TestSubscriber watcher(broker->port(), "load/#");
    // The topic is filled in as the payload is.
    fill("load/{{seq}}", R"({"seq": {{seq}}, "at": "{{now}}", "r": {{random:1:6}}})", 1);
    window().repeat_count->setValue(50);
    window().repeat_interval->setValue(0);
    window().fill_in->setChecked(true);
    click(window().publish);
    // Waits for the end of the run rather than using press_publish(), which settles for the first
    // text that starts with neither "Sending" nor "Waiting".
    ASSERT_TRUE(qt_wait_until([&] { return outcome().startsWith("Sent 50 messages"); }))
        << outcome().toStdString();
    EXPECT_TRUE(outcome().endsWith("; the broker acknowledged 50")) << outcome().toStdString();
    EXPECT_EQ(window().progress->value(), 50);
    // The outcome says it; a full bar would linger over the next publish.
    EXPECT_FALSE(window().progress->isVisible());
    // Filled in, the template is JSON: no note.
    EXPECT_EQ(window().payload_note->text(), "");
    ASSERT_TRUE(watcher.await(50));
    const auto seen = watcher.seen();
    // Matches, for example, {"seq": 7, "at": "2026-01-02T03:04:05.678Z", "r": 4}: the time is in
    // UTC with milliseconds, and both ends of the random range are allowed.
    const QRegularExpression filled(
        R"(^\{"seq": (\d+), "at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", "r": [1-6]\}$)");
    // The messages share one QoS, so they are expected in the order sent. The sequence starts at
    // 1: seen[0] holds seq 1 on load/1 and seen[49] holds seq 50 on load/50.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto match = filled.match(QString::fromStdString(seen[i].payload));
        ASSERT_TRUE(match.hasMatch()) << seen[i].payload;
        EXPECT_EQ(match.captured(1).toULongLong(), i + 1);
        EXPECT_EQ(seen[i].topic, "load/" + std::to_string(i + 1));
    }
    // The history keeps the message as typed, once.
    EXPECT_TRUE(window().history->item(0)->text().contains("{{seq}}"));

    window().repeat_count->setValue(1'000'000);
    // An hour in milliseconds. The first message goes out at once and the second is not due during
    // the test, so the stop always finds exactly one sent.
    window().repeat_interval->setValue(3'600'000);
    click(window().publish);
    // The watcher counts from its creation: 50 messages from the first run and one from this one.
    ASSERT_TRUE(watcher.await(51));
    EXPECT_FALSE(window().publish->isEnabled());
    click(window().stop);
    EXPECT_EQ(outcome(), "Stopped after 1 of 1000000 messages");
    EXPECT_TRUE(window().publish->isEnabled());
}

// Cancel must leave the retained message with the broker and Yes must remove it. A new subscriber
// looks each time, since retained messages are handed out on subscribing.
TEST_F(Publish, ClearRetainedMessageAsksFirstAndLeavesNothingRetained) {
    open_connected();
    publisher->publish("units/9/state", R"({"date": "old"})", 1, true);
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() == 1; }));
    // Answers the question once it is asked.
    std::function<void(QMessageBox::StandardButton)> answer_question =
        [&](QMessageBox::StandardButton button) {
            QTimer::singleShot(20, [&, button] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) return answer_question(button);
                EXPECT_TRUE(box->text().contains("units/9/state"));
                box->button(button)->click();
            });
        };
    answer_question(QMessageBox::Cancel);
    right_click_row(0, "Clear Retained Message");
    {
        TestSubscriber newcomer(broker->port(), "units/9/#");
        ASSERT_TRUE(newcomer.await(1));
        EXPECT_TRUE(newcomer.seen().front().retain);
    }
    answer_question(QMessageBox::Yes);
    right_click_row(0, "Clear Retained Message");
    ASSERT_TRUE(qt_wait_until([&] { return status_line().contains("cleared"); }));
    EXPECT_EQ(status_line(), "The broker cleared the retained message on units/9/state");
    // An absence cannot be waited for, so a probe follows. Had the old message still been
    // retained, it would have reached this subscriber on subscribing, ahead of the probe, and been
    // the first one seen.
    TestSubscriber newcomer(broker->port(), "units/9/#");
    publisher->publish("units/9/probe", "{}", 1, false);
    ASSERT_TRUE(newcomer.await(1));
    EXPECT_EQ(newcomer.seen().front().topic, "units/9/probe");
}

// Sends one message with its properties filled in and compares them at a subscriber and in the
// status area, then tries two settings that must be refused.
TEST_F(Publish, WithMqtt5PropertiesAreSentAndTheStatusAreaShowsThem) {
    open_connected(MqttVersion::v5);
    EXPECT_TRUE(window().properties->isEnabled());
    TestSubscriber watcher(broker->port(), "v5/#", true);
    fill("v5/1", R"({"date": "d5", "battery": 80})");
    window().content_type->setText("application/json");
    // The index is not the value sent: entry 2 stands for payload format 1, as the check on the
    // received properties shows.
    window().payload_format->setCurrentIndex(2);
    window().response_topic->setText("v5/replies");
    window().correlation_data->setText("req-1");
    window().message_expiry->setText("600");
    window().add_user_property->click();
    window().user_properties->setItem(0, 0, new QTableWidgetItem("site"));
    window().user_properties->setItem(0, 1, new QTableWidgetItem("north"));
    press_publish();
    EXPECT_TRUE(outcome().startsWith("Acknowledged")) << outcome().toStdString();
    ASSERT_TRUE(watcher.await(1));
    const auto properties = watcher.seen().front().properties;
    ASSERT_TRUE(properties.has_value());
    EXPECT_EQ(properties->content_type, "application/json");
    EXPECT_EQ(properties->payload_format, 1);
    EXPECT_EQ(properties->response_topic, "v5/replies");
    EXPECT_EQ(properties->correlation_data, "req-1");
    EXPECT_EQ(properties->user_properties, (std::vector<UserProperty>{{"site", "north"}}));

    ASSERT_TRUE(qt_wait_until([&] { return status_area().contains("MQTT 5 properties:"); }));
    const QString shown = status_area();
    // The properties are shown below the fields of the payload. Their labels are padded so that
    // the values line up, the longer label getting one space fewer.
    EXPECT_LT(shown.indexOf("battery:"), shown.indexOf("MQTT 5 properties:"));
    EXPECT_TRUE(shown.contains("Content Type:                 application/json"));
    EXPECT_TRUE(shown.contains("User Property:                site = north"));

    window().message_expiry->setText("soon");
    press_publish();
    EXPECT_TRUE(outcome().startsWith("The message expiry is not a whole number"));
    // Payload format 1 says UTF-8: bytes that are not are refused before anything is sent.
    window().message_expiry->clear();
    // Payload format 1 is still selected from the first message. Read as hex this gives the bytes
    // ff and fe, neither of which can occur in UTF-8.
    window().payload->setPlainText("ff fe");
    window().hex->setChecked(true);
    press_publish();
    EXPECT_EQ(outcome(), "The payload is not UTF-8, which payload format 1 says it is");
}

// Covers a request that is answered, reply topics that are refused, and a request nobody answers.
TEST_F(Publish, WaitsForTheReplyThatCarriesTheRequestsCorrelationData) {
    open_connected(MqttVersion::v5);
    // Kept in a variable so that the answering side lives as long as the test.
    const auto device = answering_device(broker->port(), "commands/#", R"({"mode": "docked"})");
    fill("commands/3", R"({"mode": "dock"})");
    window().wait_for_reply->setChecked(true);
    window().reply_topic->setText("answers/3");
    press_publish();
    // The outcome tells of the publish and the reply has its own field, which is filled
    // separately, so it needs a second wait.
    ASSERT_TRUE(qt_wait_until([&] { return !window().reply->toPlainText().isEmpty(); }));
    EXPECT_TRUE(QRegularExpression(R"(^Reply on answers/3 after \d+ ms:\n\{"mode": "docked"\}$)")
                    .match(window().reply->toPlainText())
                    .hasMatch())
        << window().reply->toPlainText().toStdString();

    // With MQTT 5 the reply topic is the request's response topic: no wildcards, no nonsense.
    // What is refused before it is sent stays out of the history, and its outcome wraps within
    // the window.
    const int sent = window().history->count();
    const int width = window().width();
    // The two fail for different reasons. "answers/+" is a valid filter to subscribe to but not a
    // topic to publish to; "a/#/b" is not even a filter, since # must come last. The second
    // character, n or /, tells them apart below.
    for (const char* topic : {"answers/+", "a/#/b"}) {
        window().reply_topic->setText(topic);
        press_publish();
        EXPECT_TRUE(outcome().startsWith(topic[1] == 'n' ? "The reply topic becomes the response"
                                                         : "Not a topic to wait for a reply on"))
            << outcome().toStdString();
        // Lets the layout take in the long outcome before the width is measured.
        QApplication::processEvents();
        EXPECT_EQ(window().history->count(), sent);
        EXPECT_EQ(window().width(), width);
    }
    // The device listens under commands/, so this request gets no answer and the one-second limit
    // runs out. The wait needs the earlier reply to have been emptied by the new publish: the old
    // text would end it at once and fail the comparison.
    fill("elsewhere/3", R"({"mode": "dock"})");
    window().reply_topic->setText("nobody/answers");
    window().reply_timeout->setValue(1);
    press_publish();
    ASSERT_TRUE(qt_wait_until([&] { return !window().reply->toPlainText().isEmpty(); }));
    EXPECT_EQ(window().reply->toPlainText().toStdString(), "No reply within 1 s");
}

}  // namespace
