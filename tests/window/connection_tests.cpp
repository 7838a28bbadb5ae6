/*
 * Checks how the window connects to a broker, loses it and gets it back, both through the connect
 * dialog and through the start-up path. Each test begins with the window already open, acts by
 * dialog, click or a stopped broker, and then reads the status line, the connection label, the
 * list and the state of the watch. The watch reports on its own schedule, so its texts are waited
 * for. The last test follows a saved profile from the dialog to the broker.
 */
#include <QAccessible>
#include <QInputDialog>

#include "core/profile/connection_profile.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

const QColor RED(Qt::red);
const QColor GREEN(Qt::darkGreen);

class Connection : public WindowTest {
  protected:
    void SetUp() override { open_window(); }

    QString port() const { return QString::number(broker->port()); }
    QString address() const { return QString::fromStdString(broker->address()); }
    const QLabel* connection_label_widget() const {
        return controller->view().mqtt_connection_status_label;
    }

    // Call this right after the attempt. The watch is still silent then, but later it replaces the
    // error with its report of a dropped connection, as two tests below wait to see.
    void expect_failed_attempt() {
        EXPECT_EQ(status_line(), "ERROR:  Unable to connect to broker, check parameters.");
        EXPECT_EQ(connection_label(), "Disconnected");
        EXPECT_EQ(colour_of(connection_label_widget()), RED);
        EXPECT_TRUE(rows().isEmpty());
        EXPECT_EQ(controller->connection().connection_watch(), ConnectionWatch::silent);
    }
};

TEST_F(Connection, ConfirmingTheDialogConnectsAndListsMessages) {
    connect_through_dialog(address());
    EXPECT_EQ(status_line(), "Connected to MQTT broker successfully");
    EXPECT_EQ(connection_label(), "Connected " + address());
    EXPECT_EQ(colour_of(connection_label_widget()), GREEN);
    // Being connected is not enough: a message published before the broker holds the subscription
    // would not be delivered.
    await_subscription();
    publisher->publish("a", R"({"date": "d"})");
    EXPECT_TRUE(qt_wait_until([&] { return rows().size() == 1; }));
    EXPECT_TRUE(qt_wait_until([&] { return !status_area().isEmpty(); }));

    // Connecting again to the same address still starts afresh: the rows and the status area of
    // the first connection are gone before a new message comes.
    connect_through_dialog(address());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(status_area().isEmpty());
    EXPECT_EQ(connection_label(), "Connected " + address());
    await_subscription();
    publisher->publish("b", R"({"date": "again"})");
    EXPECT_TRUE(qt_wait_until([&] { return rows().size() == 1; }));
}

TEST_F(Connection, CancellingTheDialogChangesNothing) {
    connect_from_command_line(broker->address());
    await_subscription();
    publisher->publish("a", R"({"date": "d"})");
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() == 1; }));
    // A marker text, so that anything the cancelled dialog wrote to the status line would show up
    // as a change.
    controller->status_line().show("as it was");
    EXPECT_EQ(dialog_opening_address(), address());
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(status_line(), "as it was");
    EXPECT_EQ(connection_label(), "Connected " + address());
    EXPECT_EQ(controller->connection().connection_watch(), ConnectionWatch::silent);
}

TEST_F(Connection, AddressesThatCannotBeUsedAreReportedAndClearTheList) {
    const QString refused = "127.0.0.1:" + QString::number(free_loopback_port());
    std::string printed;
    // `refused` has to come last: `printed` is overwritten on each pass, and the checks after the
    // loop look for this address in the output and in the next dialog.
    for (const QString& text : {QString("127.0.0.1"), QString("a:b:c"), QString(""), refused}) {
        {
            // The capture ends with the inner block, before the checks run, so that a failure they
            // report goes to the real standard output.
            StdoutCapture capture;
            connect_through_dialog(text);
            printed = capture.text();
        }
        expect_failed_attempt();
    }
    EXPECT_EQ(dialog_opening_address(), refused);
    // The window prints why the attempt that reached the network failed.
    EXPECT_NE(printed.find("Cannot connect to the broker at " + refused.toStdString() + ": "),
              std::string::npos)
        << printed;
}

TEST_F(Connection, APortOfLettersKeepsTheOldPortForTheNextDialog) {
    connect_from_command_line(broker->address());
    await_subscription();
    std::string printed;
    {
        StdoutCapture capture;
        connect_through_dialog("localhost:abc");
        printed = capture.text();
    }
    // The attempt fails before anything is tried: the status line says so, standard output has
    // nothing to add.
    EXPECT_EQ(printed.find("not a number"), std::string::npos) << printed;
    expect_failed_attempt();
    // The host comes from the failed text and the port from the last usable address: with a broker
    // on port 1883, `localhost:abc` leads to `localhost:1883`.
    EXPECT_EQ(dialog_opening_address(), "localhost:" + port());
    // The failed attempt ended the working connection, so "Disconnected" is true: nothing more
    // is delivered, and the watch reports the drop.
    EXPECT_FALSE(connected());
    // The publisher has its own connection, so the broker can acknowledge this message with the
    // window gone. The empty list below then means that it was not delivered, not that it was
    // never sent.
    publisher->publish("not/delivered", R"({"date": "d"})");
    publisher->wait_for_acknowledgements();
    EXPECT_TRUE(qt_wait_until([&] { return status_line() == "ERROR:  Broker connection dropped!"; },
                              30000));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(connection_label(), "Disconnected");
}

TEST_F(Connection, APortWithABlankAfterTheColonConnects) {
    connect_through_dialog("127.0.0.1: " + port());
    // The label repeats the text as typed, blank included, while the next dialog offers the plain
    // address.
    EXPECT_EQ(connection_label(), "Connected 127.0.0.1: " + port());
    EXPECT_EQ(dialog_opening_address(), address());
}

TEST_F(Connection, TheConfirmedAddressGoesToTheHiddenBanner) {
    StdoutCapture capture;
    // The text sets off the banner and is also tried as an address. It has no colon, so the
    // attempt fails like any other.
    connect_through_dialog("@#%&*!HalVoric");
    EXPECT_NE(capture.text().find("P E L W O R T H"), std::string::npos);
    expect_failed_attempt();
}

TEST_F(Connection, CredentialsAreSentAndARefusalIsShown) {
    // Replaced before the first connection. address() and port() ask `broker` at each call, so
    // from here on they give the new one's values.
    broker = std::make_unique<TestBroker>(TestBroker::Login{"tester", "s3cret"});
    connect_through_dialog(address(), "tester", "wrong");
    // The broker was reached and answered, so the refusal has its own text instead of the general
    // connection error.
    EXPECT_TRUE(qt_wait_until(
        [&] { return status_line() == "ERROR:  Broker refused the connection: not authorised."; },
        3000));
    EXPECT_EQ(connection_label(), "Disconnected");
    EXPECT_EQ(colour_of(connection_label_widget()), RED);

    connect_through_dialog(address(), "tester", "s3cret");
    EXPECT_EQ(connection_label(), "Connected " + address());
    publisher = nullptr;
    EXPECT_TRUE(qt_wait_until([this] { return connected(); }));
}

TEST_F(Connection, TheWatchReportsADropAndTheRecovery) {
    connect_from_command_line(broker->address());
    await_subscription();
    // This publisher's connection would die with the broker. await_subscription() provides a new
    // one before the publish at the end.
    publisher.reset();
    broker->stop();
    // The label is waited for first; the colour, the status line and the watch's state are
    // expected to have changed along with it.
    EXPECT_TRUE(qt_wait_until([&] { return connection_label() == "Disconnected"; }, 30000));
    EXPECT_EQ(colour_of(connection_label_widget()), RED);
    EXPECT_EQ(status_line(), "ERROR:  Broker connection dropped!");
    EXPECT_EQ(controller->connection().connection_watch(), ConnectionWatch::drop_reported);

    broker->start();
    // The client is connected again before the window says so: this waits for the client, the next
    // wait for the watch to report it.
    ASSERT_TRUE(qt_wait_until([this] { return connected(); }));
    EXPECT_TRUE(
        qt_wait_until([&] { return connection_label() == "Connected " + address(); }, 30000));
    EXPECT_EQ(colour_of(connection_label_widget()), GREEN);
    EXPECT_EQ(status_line(), "Reconnected to the MQTT broker.");
    await_subscription();
    publisher->publish("after", R"({"date": "d"})");
    EXPECT_TRUE(qt_wait_until([&] { return rows().size() == 1; }));
}

TEST_F(Connection, AStartUpAddressWithoutAColonShowsTheErrorThenTheDrop) {
    connect_from_command_line("127.0.0.1");
    EXPECT_EQ(status_line(), "ERROR:  Unable to connect to broker, check parameters.");
    EXPECT_EQ(connection_label(), "Disconnected");
    EXPECT_TRUE(controller->connection().started_with_args());
    // The watch reports a drop although no connection ever existed, and so replaces the error of
    // the failed attempt.
    EXPECT_TRUE(qt_wait_until([&] { return status_line() == "ERROR:  Broker connection dropped!"; },
                              30000));
}

}  // namespace

namespace {

TEST_F(Connection, AProfileSavedFromTheDialogFillsItAgainAndConnectsAsItSays) {
    QString note;
    answer_dialog([&](MqttConnectDialog& dialog) {
        dialog.address->setText(address());
        dialog.username->setText("tester");
        dialog.password->setText("never-kept");
        dialog.client_id->setText("bench-9");
        dialog.keepalive->setValue(7);
        dialog.will_topic->setText("units/9/state");
        // Arranged before the click on the save button, because that click opens the input dialog
        // which this answers.
        answer_input("lab");
        QTest::mouseClick(dialog.save_profile_button, Qt::LeftButton);
        qt_wait_until([&] { return dialog.profile_note->text().startsWith("Saved"); });
        note = QAccessible::queryAccessibleInterface(dialog.profile_note)
                   ->text(QAccessible::Description);
        // The dialog is left without connecting, so the profile must have been kept by the save
        // button alone.
        dialog.reject();
    });
    // The answer above is set up before this click. `note` is read right after it, so the click
    // must not return until the dialog has closed.
    click(controller->view().mqtt_broker_address_submit_button);
    EXPECT_EQ(note, "Saved profile \"lab\"");
    const std::string saved = read_file(profiles_file());
    EXPECT_NE(saved.find("bench-9"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("never-kept"), std::string::npos) << saved;

    QStringList offered;
    answer_dialog([&](MqttConnectDialog& dialog) {
        for (int i = 0; i < dialog.profile->count(); ++i) offered << dialog.profile->itemText(i);
        // Emptied first, so that the address and the client id checked below can have come only
        // from the profile.
        dialog.address->clear();
        dialog.client_id->clear();
        dialog.profile->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt sends only for a user's choice, so
        // the test sends it itself. Index 1 is the saved profile, as index 0 is "(none)".
        emit dialog.profile->activated(1);
        EXPECT_EQ(dialog.address->text(), address());
        EXPECT_EQ(dialog.username->text(), "tester");
        EXPECT_EQ(dialog.client_id->text(), "bench-9");
        EXPECT_EQ(dialog.keepalive->value(), 7);
        EXPECT_EQ(dialog.will_topic->text(), "units/9/state");
        dialog.will_topic->clear();
        dialog.accept();
    });
    click(controller->view().mqtt_broker_address_submit_button);
    ASSERT_TRUE(qt_wait_until([this] { return !controller->connection().connecting(); }));
    EXPECT_EQ(offered, QStringList({"(none)", "lab"}));
    EXPECT_EQ(connection_label(), "Connected " + address());
    // The broker's own log shows that the profile's values reached it and not just the dialog: k7
    // is the keepalive of 7 saved above.
    EXPECT_NE(broker->log().find(" as bench-9 (p2, c1, k7"), std::string::npos) << broker->log();
}

}  // namespace
