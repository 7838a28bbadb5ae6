/*
 * Runs simulated devices from the fleet window against the test broker. Each test writes a YAML
 * file, opens the window by its button, enters the path and clicks run; the outcome label is
 * filled in later, so it is waited for. One run succeeds and is followed into the monitor's list,
 * the other stops at an error in the file.
 */
#include <QAccessible>
#include <fstream>

#include "support/temp_dir.h"
#include "support/window_fixture.h"
#include "ui/fleet/fleet_window.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

class Fleets : public WindowTest {
  protected:
    FleetWindow* open_fleet() {
        click(controller->view().mqtt_fleet_button);
        // The click hands back no pointer, so the window is looked up by its accessible name among
        // the visible top-level widgets. The result is null if none matches, and callers must
        // check it.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->accessibleName() == "Simulate Fleet" && widget->isVisible())
                return dynamic_cast<FleetWindow*>(widget);
        return nullptr;
    }
};

// The fleet publishes to the window's broker over its own connections; the monitor lists its
// messages as any other.
TEST_F(Fleets, AFleetRunsBesideTheMonitorWhichListsItsMessages) {
    open_window();
    connect_from_command_line(broker->address());
    await_subscription();
    const auto folder = make_temp_dir("fleet-window");
    std::ofstream(folder / "fleet.yaml") << R"(name: yard
devices: {count: 4, id: "unit-{n}"}
topic: yard/{id}
payload: '{"date": "{{now}}", "seq": {{seq}}}'
every: 50ms
count: 3
qos: 1
)";
    FleetWindow* window = open_fleet();
    ASSERT_NE(window, nullptr);
    window->file->setText(QString::fromStdString((folder / "fleet.yaml").string()));
    click(window->run);
    EXPECT_FALSE(window->run->isEnabled());
    ASSERT_TRUE(qt_wait_until([&] { return window->outcome->text().startsWith("sent "); }))
        << window->outcome->text().toStdString();
    // Four devices with `count: 3` each send three messages, which makes the 12 expected here and
    // in the list.
    EXPECT_TRUE(window->outcome->text().startsWith(
        "sent 12, acknowledged 12, refused 0, not acknowledged 0 in "))
        << window->outcome->text().toStdString();
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(window->outcome)->text(QAccessible::Description),
        window->outcome->text());
    EXPECT_TRUE(window->run->isEnabled());
    ASSERT_TRUE(qt_wait_until([&] { return rows().size() == 12; })) << rows().size();
    EXPECT_TRUE(rows().filter("yard/unit-").size() == 12);
}

TEST_F(Fleets, AFleetFileThatCannotBeReadIsNamedWithItsPlace) {
    open_window();
    connect_from_command_line(broker->address());
    const auto folder = make_temp_dir("fleet-window-bad");
    std::ofstream(folder / "bad.yaml")
        << "name: b\ndevices: {count: 2}\ntopic: t\ncount: 1\nqos: 7\n";
    FleetWindow* window = open_fleet();
    ASSERT_NE(window, nullptr);
    window->file->setText(QString::fromStdString((folder / "bad.yaml").string()));
    click(window->run);
    // The place is line and column: `qos: 7` is the fifth line of the file and its value is the
    // sixth character.
    ASSERT_TRUE(qt_wait_until([&] { return window->outcome->text().contains("bad.yaml:5:6"); }))
        << window->outcome->text().toStdString();
}

}  // namespace
