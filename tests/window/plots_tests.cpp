/*
 * Checks the plot windows by handing messages straight to the controller's handler, with no broker
 * in between. A plot picks one value out of one topic's messages, keeps it as a series of timed
 * points, and draws lines and a summary from that. Loading the history and taking in new messages
 * finish later than the calls that start them, so the tests wait for the series or the summary
 * before they look at the lines or the span.
 */
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>

#include "support/temp_dir.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// Not PlotWindow, which is the program's class.
class Plots : public WindowTest {};

// The real window: a right click on the status area's battery line offers the plot, which opens
// with the history and follows the new messages.
TEST_F(Plots, APlotOpensFromTheStatusAreaAndFollowsNewMessages) {
    open_window();
    controller->view().show();
    const auto publish = [&](const std::string& topic, const std::string& payload) {
        controller->mqtt_message_handler(MqttMessage(topic, payload));
    };
    // The value of unit/2 must stay out of a plot of unit/1, d2 lacks a battery value and leaves a
    // gap, and d3 carries a nested number.
    publish("unit/1", R"({"date": "d0", "battery": 90})");
    publish("unit/2", R"({"date": "d1", "battery": 10})");
    publish("unit/1", R"({"date": "d2"})");
    publish("unit/1", R"({"date": "d3", "battery": 88.5, "position": {"lat": 52.1}})");
    QPlainTextEdit* area = controller->view().status_list_text;
    ASSERT_TRUE(qt_wait_until([&] { return status_area().contains("88.5"); }));

    QStringList offered;
    const auto right_click_line = [&](const QString& starting, const QString& choose) {
        offered.clear();
        QTextCursor line = area->document()->find(starting);
        const QPoint at = area->cursorRect(line).center();
        // Set before the event is sent, because sending it opens the menu and is expected to
        // return only after the menu has closed. The timer fires while the menu is up, notes the
        // labels, triggers the wanted one and closes it.
        QTimer::singleShot(50, [&, choose] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) offered << action->text();
            for (QAction* action : menu->actions())
                if (action->text() == choose) action->trigger();
            menu->close();
        });
        // cursorRect gives viewport coordinates, so the event goes to the viewport and not to the
        // text area itself.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, area->viewport()->mapToGlobal(at));
        QApplication::sendEvent(area->viewport(), &event);
    };
    right_click_line("date:", "");
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_FALSE(offered.front().startsWith("Plot"));
    right_click_line("position:", "");
    EXPECT_EQ(offered.front(), "Plot position.lat of unit/1");
    right_click_line("battery:", "Plot battery of unit/1");
    EXPECT_EQ(offered.front(), "Plot battery of unit/1");
    EXPECT_TRUE(offered.contains(QString("&Copy\tCtrl+C")) || offered.contains("&Copy"))
        << offered.join("|").toStdString();

    ASSERT_EQ(controller->monitor().plots().size(), 1u);
    PlotWindow* plot = controller->monitor().plots().front();
    EXPECT_EQ(plot->windowTitle(), "Plot: battery on unit/1");
    EXPECT_TRUE(plot->isVisible());
    ASSERT_TRUE(qt_wait_until([&] { return plot->series().csv().ends_with(",88.5\n"); }));
    EXPECT_EQ(split_lines(plot->series().csv()).size(), 3u);  // header, 90 and 88.5
    EXPECT_TRUE(plot->summary_label->text().startsWith("Latest: 88.5 at "));

    publish("unit/1", R"({"date": "d4", "battery": 87})");
    ASSERT_TRUE(
        qt_wait_until([&] { return plot->summary_label->text().startsWith("Latest: 87 "); }));
    // The values of unit/1 are now 90, 88.5 and 87; the 10 of unit/2 would show up here as the
    // minimum.
    EXPECT_TRUE(plot->summary_label->text().contains("Minimum: 87    Maximum: 90"));
    // The gap of d2 splits the line in two.
    EXPECT_EQ(plot->drawn_lines().size(), 2u);

    // A connect clears the list: the plot keeps its points, and no line crosses the connect.
    controller->monitor().clear_messages();
    publish("unit/1", R"({"date": "d5", "battery": 20})");
    ASSERT_TRUE(
        qt_wait_until([&] { return plot->summary_label->text().startsWith("Latest: 20 "); }));
    const auto lines = plot->drawn_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].back().y(), 87);
    // Comparing the line with a list of its own first point says that it has exactly one. The
    // lines are now 90 alone, 88.5 to 87, and 20 alone.
    EXPECT_EQ(lines[2], QList<QPointF>{lines[2].front()});
    EXPECT_EQ(lines[2].front().y(), 20);
}

// A burst handed in as fast as the intake takes it, however many messages share a millisecond,
// is drawn as it was sent.
TEST_F(Plots, AFallingBurstIsDrawnFalling) {
    open_window();
    // The values fall in steps of 0.05 from 100 to 0.05, so a swap of two neighbours would show as
    // a rise.
    for (int i = 0; i < 2000; ++i)
        controller->mqtt_message_handler(MqttMessage(
            "t", R"({"date": "d", "battery": )" + std::to_string(100 - 0.05 * i) + "}"));
    PlotWindow* plot = controller->monitor().open_plot("t", {"battery"});
    ASSERT_TRUE(qt_wait_until([&] { return !plot->loading() && plot->series().size() == 2000; }));
    const auto lines = plot->drawn_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The drawn line may have fewer points than the series; two are the least that can show a
    // direction.
    ASSERT_GE(lines.front().size(), 2);
    for (qsizetype i = 1; i < lines.front().size(); ++i)
        ASSERT_LT(lines.front()[i].y(), lines.front()[i - 1].y()) << "point " << i;
}

// Zoom, fit and follow move the span; saving writes the CSV through the file dialog.
TEST_F(Plots, APlotZoomsFitsFollowsAndSaves) {
    open_window();
    for (int i = 0; i < 50; ++i)
        controller->mqtt_message_handler(
            MqttMessage("t", R"({"date": "d", "v": )" + std::to_string(i) + "}"));
    PlotWindow* plot = controller->monitor().open_plot("t", {"v"});
    ASSERT_TRUE(qt_wait_until([&] { return !plot->loading() && !plot->series().empty(); }));
    // However many of the messages share a millisecond, the whole run is in view.
    const auto shows_the_whole_run = [&] {
        // The end must lie beyond the last point, not on it: if all fifty share a millisecond,
        // first and last time are equal, and the span would otherwise be empty.
        return plot->span().first <= plot->series().first_time() &&
               plot->span().second > plot->series().last_time();
    };
    EXPECT_TRUE(shows_the_whole_run());
    const auto whole = plot->span();

    // This span of 5,000 ends before the first point. The message that follows must change the
    // summary and still leave the span where it was put.
    plot->show_span(whole.first - 10'000, whole.first - 5'000);
    EXPECT_TRUE(plot->drawn_lines().empty() ||
                plot->drawn_lines().front().front().x() >= whole.first);
    controller->mqtt_message_handler(MqttMessage("t", R"({"date": "d", "v": 99})"));
    controller->monitor().update_mqtt_message_list();
    ASSERT_TRUE(
        qt_wait_until([&] { return plot->summary_label->text().startsWith("Latest: 99"); }));
    EXPECT_EQ(plot->span().first, whole.first - 10'000);

    // Following moves the end to just past the newest point and keeps the width of 5,000 set
    // above.
    click(plot->follow_button);
    EXPECT_EQ(plot->span().second, plot->series().last_time() + 1);
    EXPECT_EQ(plot->span().second - plot->span().first, 5'000);
    click(plot->fit_button);
    EXPECT_FALSE(plot->follow_button->isChecked());
    EXPECT_TRUE(shows_the_whole_run());

    const auto directory = make_temp_dir("plot-save");
    const QString path = QString::fromStdString((directory / "v.csv").string());
    QTimer::singleShot(100, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                dialog->selectFile(path);
                // accept is protected in QFileDialog, so it is called by name through the
                // meta-object system.
                QMetaObject::invokeMethod(dialog, "accept");
            }
    });
    click(plot->save_csv_button);
    const std::string csv = read_file(directory / "v.csv");
    EXPECT_EQ(csv, plot->series().csv());
    // One header, the fifty values 0 to 49 and the later 99.
    EXPECT_EQ(split_lines(csv).size(), 52u);
    plot->save_png(QString::fromStdString((directory / "v.png").string()));
    // A PNG file starts with a byte outside ASCII, and the three letters follow it.
    EXPECT_EQ(read_file(directory / "v.png").substr(1, 3), "PNG");
    std::filesystem::remove_all(directory);
}

}  // namespace
