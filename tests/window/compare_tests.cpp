/*
 * Takes three messages through a real broker, asks for a comparison from a row's menu and reads
 * the resulting table back cell by cell.
 */
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

class Compare : public WindowTest {};

TEST_F(Compare, AMessageIsShownBesideThePreviousOneOnItsTopicWithEachChangeMarked) {
    open_window();
    connect_from_command_line(broker->address());
    await_subscription();
    publisher->publish("units/1", R"({"date": "12:00:00", "battery": 21, "mode": "dock"})");
    publisher->wait_for_acknowledgements();
    publisher->publish("units/2", R"({"date": "12:00:01", "battery": 90})");
    publisher->wait_for_acknowledgements();
    publisher->publish("units/1", R"({"date": "12:00:02", "battery": 21, "alarm": 1})");
    ASSERT_TRUE(qt_wait_until([&] {
        controller->monitor().update_mqtt_message_list();
        return rows().size() == 3;
    }));

    // The newest message stands at row 0, so this is the second one on units/1. Its predecessor is
    // two rows down, because the message on units/2 came in between.
    const QStringList offered = right_click_row(0, "Compare With Previous");
    EXPECT_TRUE(offered.contains("Compare With Previous")) << offered.join(", ").toStdString();
    QTableWidget* table = controller->comparing().table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->accessibleName(), "Comparison");
    QStringList shown;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells << table->item(row, column)->text();
        shown << cells.join("|");
    }
    // The columns are field, change, earlier value and later value. `battery` is 21 in both, so
    // its mark is empty; `mode` exists only in the earlier message and comes after the later
    // message's fields.
    EXPECT_EQ(shown, QStringList({"date|changed|12:00:00|12:00:02", "battery||21|21",
                                  "alarm|added||1", "mode|removed|dock|"}));

    // The first message on a topic has nothing to be compared with.
    right_click_row(1, "Compare With Previous");
    EXPECT_EQ(status_line(), "No earlier message on units/2");
}

}  // namespace
