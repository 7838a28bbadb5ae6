/*
 * Runs scenario files through the scenarios window and checks the tree, the colours, the summary
 * and the details it shows. The scenarios publish and listen over the main window's MQTT
 * connection, so a test that runs steps must connect and await the subscription first. A
 * TestSubscriber plays the device and answers commands with a state message.
 */
#include <QAccessible>
#include <QTreeWidget>
#include <fstream>

#include "support/temp_dir.h"
#include "support/test_subscriber.h"
#include "support/window_fixture.h"
#include "ui/scenarios/scenarios_window.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

class Scenarios : public WindowTest {
  protected:
    // The scenarios window is a top-level window of its own, so it is looked up by its accessible
    // name. Hidden ones are passed over, and the result is null when none is on show.
    ScenariosWindow* open_scenarios() {
        click(controller->view().mqtt_scenarios_button);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->accessibleName() == "Scenarios" && widget->isVisible())
                return dynamic_cast<ScenariosWindow*>(widget);
        return nullptr;
    }
    static QStringList rows_of(const QTreeWidgetItem* scenario) {
        QStringList out;
        for (int i = 0; i < scenario->childCount(); ++i)
            out << scenario->child(i)->text(0) + " " + scenario->child(i)->text(1);
        return out;
    }
};

TEST_F(Scenarios, AFolderRunsOverTheWindowsConnectionAndEachStepTurnsGreenOrRed) {
    open_window();
    connect_from_command_line(broker->address());
    await_subscription();
    // substr(4) drops "cmd/", so a command on cmd/unit-1 is answered on units/unit-1/state. The
    // mode is "dock" whatever was asked.
    TestSubscriber unit(broker->port(), "cmd/#", false, [&unit](const TestSubscriber::Seen& m) {
        unit.publish("units/" + m.topic.substr(4) + "/state", R"({"mode": "dock"})");
    });
    const auto folder = make_temp_dir("scenarios-window");
    std::ofstream(folder / "a.yaml") << R"(name: Docks
steps:
  - publish: {topic: cmd/unit-1, payload: {mode: dock}}
  - expect: {topic: units/unit-1/state, where: mode == "dock", within: 5s}
)";
    // The device answers "dock" and this expects "charge", so the step fails once its 300 ms are
    // over and the wait after it is skipped.
    std::ofstream(folder / "b.yaml") << R"(name: Charges
steps:
  - publish: {topic: cmd/unit-2, payload: {mode: dock}}
  - expect: {topic: units/unit-2/state, where: mode == "charge", within: 300ms}
  - wait: 1ms
)";
    ScenariosWindow* window = open_scenarios();
    ASSERT_NE(window, nullptr);
    window->path->setText(QString::fromStdString(folder.string()));
    // The second turn runs the same folder through the other button and must end in the same
    // picture.
    for (QPushButton* button : {window->run, window->run_again}) {
        click(button);
        ASSERT_TRUE(qt_wait_until([&] { return window->outcome->text().contains("passed"); }))
            << window->outcome->text().toStdString();
        // Two passes from a.yaml and one from b.yaml, whose other two steps are the failure and
        // the skip.
        EXPECT_EQ(window->outcome->text(), "3 passed, 1 failed, 1 skipped");
        // The summary is repeated as the accessible description, so that a screen reader gets it
        // too.
        EXPECT_EQ(
            QAccessible::queryAccessibleInterface(window->outcome)->text(QAccessible::Description),
            window->outcome->text());
        ASSERT_EQ(window->steps->topLevelItemCount(), 2);
        EXPECT_EQ(
            rows_of(window->steps->topLevelItem(0)),
            (QStringList{"1. publish cmd/unit-1 passed", "2. expect units/unit-1/state passed"}));
        const QTreeWidgetItem* failing = window->steps->topLevelItem(1);
        EXPECT_EQ(rows_of(failing),
                  (QStringList{"1. publish cmd/unit-2 passed",
                               "2. expect units/unit-2/state failed", "3. wait 1ms skipped"}));
        // Compares the red and green channels rather than exact shades, so a change of palette
        // does not break the test.
        EXPECT_GT(failing->child(1)->background(0).color().red(),
                  failing->child(1)->background(0).color().green());
        EXPECT_GT(failing->child(0)->background(0).color().green(),
                  failing->child(0)->background(0).color().red());
        // The failed step is chosen, and its near miss is read out.
        EXPECT_EQ(window->steps->currentItem(), failing->child(1));
        EXPECT_TRUE(window->details->toPlainText().contains(R"(units/unit-2/state after)"))
            << window->details->toPlainText().toStdString();
        // The details must quote the payload that did arrive, which shows why the condition was
        // not met.
        EXPECT_TRUE(window->details->toPlainText().contains(R"({"mode": "dock"})"));
        EXPECT_TRUE(window->run_again->isEnabled());
    }
}

TEST_F(Scenarios, AFileThatCannotBeReadIsNamedWithItsPlace) {
    open_window();
    const auto folder = make_temp_dir("scenarios-window-bad");
    std::ofstream(folder / "bad.yaml") << "name: bad\nsteps:\n  - wait: soon\n";
    ScenariosWindow* window = open_scenarios();
    ASSERT_NE(window, nullptr);
    window->path->setText(QString::fromStdString((folder / "bad.yaml").string()));
    click(window->run);
    ASSERT_TRUE(qt_wait_until([&] { return window->outcome->text().contains("bad.yaml:3:11"); }))
        << window->outcome->text().toStdString();
    // A failed read must leave the window ready for another try.
    EXPECT_TRUE(window->run->isEnabled());
}

}  // namespace
