#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineSeries>
#include <QMenu>
#include <cmath>
#include <map>
#include <tuple>

#include "core/error.h"
#include "core/monitor/status_text.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

TEST(PlotValues, ReadsTheMemberAsANumberOrLeavesAGap) {
    struct Case {
        std::string payload;
        MemberPath member;
        std::optional<double> value;
    };
    const Case cases[] = {
        {R"({"date": "d", "battery": 87.5})", {"battery"}, 87.5},
        {R"({"battery": -3})", {"battery"}, -3},
        {R"({"battery": 18446744073709551615})", {"battery"}, 18446744073709551615.0},
        {R"({"on": true, "off": false})", {"on"}, 1},
        {R"({"on": true, "off": false})", {"off"}, 0},
        {R"({"position": {"lat": 52.5, "lon": 4.25}})", {"position", "lon"}, 4.25},
        {R"({"a": {"b": {"c": 7}}})", {"a", "b", "c"}, 7},
        {R"({"x": {"battery": 1}, "list": [{"battery": 2}], "battery": 3})", {"battery"}, 3},
        {R"({"p": {"list": [{"x": 1}], "x": 2}})", {"p", "x"}, 2},
        {R"({"date": "d"})", {"battery"}, std::nullopt},
        {R"({"battery": "87"})", {"battery"}, std::nullopt},
        {R"({"battery": null})", {"battery"}, std::nullopt},
        {R"({"battery": NaN})", {"battery"}, std::nullopt},
        {R"({"battery": -Infinity})", {"battery"}, std::nullopt},
        {R"({"battery": [1, 2]})", {"battery"}, std::nullopt},
        {R"({"battery": {"level": 1}})", {"battery"}, std::nullopt},
        {R"({"position": {"lat": 52.5}})", {"position", "lon"}, std::nullopt},
        {R"({"position": 5})", {"position", "lat"}, std::nullopt},
        {R"([{"battery": 1}])", {"battery"}, std::nullopt},
        {R"(42)", {"battery"}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(number_at(c.payload, c.member), c.value) << c.payload;
}

TEST(PlotValues, AStatusLineOffersTheNumbersItShows) {
    const Value document = parse_document(
        R"({"date": "d", "battery": 80, "ok": true, "position": {"lat": 1.5, "name": "x",
            "deep": {"alt": 3}}, "alarms": [{"id": 1}], "a: b": 2, "a": 1})");
    const auto offered = [&](const std::string& line) {
        std::vector<std::string> names;
        for (const MemberPath& path : plottable_on_line(document, line, 10))
            names.push_back(member_name(path));
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(offered("battery:" + std::string(22, ' ') + "80"), Names{"battery"});
    EXPECT_EQ(offered("ok:" + std::string(27, ' ') + "True"), Names{"ok"});
    EXPECT_EQ(offered("position: {'lat': 1.5, 'name': 'x', 'deep': {'alt': 3}}"),
              (Names{"position.lat", "position.deep.alt"}));
    EXPECT_EQ(offered("date:" + std::string(25, ' ') + "d"), Names{});
    EXPECT_EQ(offered("alarms:"), Names{});
    EXPECT_EQ(offered("   id:" + std::string(24, ' ') + "1"), Names{});
    EXPECT_EQ(offered("a: b: 2"), Names{"a"});
    EXPECT_EQ(offered("typed by the user"), Names{});
}

PlotSeries series_of(const std::vector<std::pair<std::int64_t, std::optional<double>>>& points) {
    PlotSeries series;
    for (const auto& [time, value] : points) series.add(time, value);
    return series;
}

TEST(PlotSeries, EachColumnKeepsItsMinimumAndMaximumAndGapsBreakTheLine) {
    // Two columns of 10 ms over [0, 20): the first with five points, the second with three and a
    // gap between its first and its others.
    const PlotSeries series = series_of(
        {{0, 5}, {2, 9}, {4, 1}, {6, 7}, {8, 3}, {10, 4}, {11, std::nullopt}, {12, 6}, {14, 2}});
    const auto times = [](const std::vector<PlotPoint>& line) {
        std::vector<std::int64_t> out;
        for (const PlotPoint& point : line) out.push_back(point.time_ms);
        return out;
    };
    const auto whole = series.decimated(0, 20, 2);
    ASSERT_EQ(whole.lines.size(), 2u);
    // Maximum 9 at 2 before minimum 1 at 4; then the second column's one point before the gap.
    EXPECT_EQ(times(whole.lines[0]), (std::vector<std::int64_t>{2, 4, 10}));
    EXPECT_EQ(times(whole.lines[1]), (std::vector<std::int64_t>{12, 14}));
    EXPECT_EQ(whole.lines[1][1].value, 2);
    EXPECT_EQ(whole.minimum, 1);
    EXPECT_EQ(whole.maximum, 9);
    EXPECT_EQ(series.latest()->time_ms, 14);

    // One point on each side of the span lets the line reach its edges; they are not counted in
    // its minimum and maximum.
    const auto inside = series.decimated(5, 10, 5);
    ASSERT_EQ(inside.lines.size(), 1u);
    EXPECT_EQ(times(inside.lines[0]), (std::vector<std::int64_t>{4, 6, 8, 10}));
    EXPECT_EQ(inside.minimum, 3);
    EXPECT_EQ(inside.maximum, 7);
}

// Runs of points summed up ahead give the picture that a pass over every point gives, at any
// width and span, with gaps here and there.
TEST(PlotSeries, SummedUpRunsDrawWhatEveryPointDraws) {
    PlotSeries series;
    std::vector<std::pair<std::int64_t, double>> points;
    for (int i = 0; i < 200'000; ++i) {
        const std::int64_t time = i * 3 + i % 2;
        const bool gap = i % 9973 == 0;
        const double value = std::sin(i / 700.0) * 100 + (i * 7919 % 13);
        series.add(time, gap ? std::nullopt : std::optional(value));
        if (!gap) points.emplace_back(time, value);
    }
    for (const auto& [from, to, columns] :
         {std::tuple{0LL, 600'000LL, 800}, std::tuple{12'345LL, 98'765LL, 333},
          std::tuple{500'000LL, 500'100LL, 1000}}) {
        const auto drawn = series.decimated(from, to, columns);
        double low = 1e9;
        double high = -1e9;
        for (const auto& [time, value] : points) {
            if (time < from || time >= to) continue;
            low = std::min(low, value);
            high = std::max(high, value);
        }
        EXPECT_EQ(drawn.minimum, low) << from;
        EXPECT_EQ(drawn.maximum, high) << from;
        std::size_t drawn_points = 0;
        for (const auto& line : drawn.lines) {
            drawn_points += line.size();
            for (std::size_t i = 1; i < line.size(); ++i)
                ASSERT_LE(line[i - 1].time_ms, line[i].time_ms);
        }
        EXPECT_LE(drawn_points, 2u * columns + 2 * drawn.lines.size() + 2);
        // Each column's extremes are there: every drawn column reaches its true minimum.
        const double width = static_cast<double>(to - from) / columns;
        std::map<long long, double> true_low;
        for (const auto& [time, value] : points) {
            if (time < from || time >= to) continue;
            const auto column = static_cast<long long>((time - from) / width);
            true_low[column] = std::min(true_low.contains(column) ? true_low[column] : 1e9, value);
        }
        std::map<long long, double> drawn_low;
        for (const auto& line : drawn.lines)
            for (const PlotPoint& point : line) {
                if (point.time_ms < from || point.time_ms >= to) continue;
                const auto column = static_cast<long long>((point.time_ms - from) / width);
                drawn_low[column] =
                    std::min(drawn_low.contains(column) ? drawn_low[column] : 1e9, point.value);
            }
        EXPECT_EQ(drawn_low, true_low) << from;
    }
}

// A member that comes and goes with every message: each gap is drawn, however many there are,
// a column breaks the line at most twice however many gaps it holds, and no line leaves a column
// across a gap.
TEST(PlotSeries, EveryGapIsDrawnAndNoLineCrossesOne) {
    PlotSeries series;
    for (int i = 0; i < 2000; ++i)
        series.add(i, i % 2 == 0 ? std::optional(i * 1.0) : std::nullopt);
    const auto each_apart = series.decimated(0, 2000, 2000);
    EXPECT_EQ(each_apart.lines.size(), 1000u);
    for (const auto& line : each_apart.lines) EXPECT_EQ(line.size(), 1u);
    const auto narrow = series.decimated(0, 2000, 100);
    EXPECT_LE(narrow.lines.size(), 201u);
    EXPECT_GE(narrow.lines.size(), 100u);

    // A value, a gap, a value and a connect's gap in one column; the next value far later.
    PlotSeries connect;
    connect.add(0, 1.0);
    connect.add(0, std::nullopt);
    connect.add(0, 2.0);
    connect.add(0, std::nullopt);
    connect.add(1000, 3.0);
    const auto drawn = connect.decimated(0, 1001, 10);
    ASSERT_FALSE(drawn.lines.empty());
    EXPECT_EQ(drawn.lines.back().size(), 1u);
    EXPECT_EQ(drawn.lines.back().front().value, 3.0);
}

// Dozens of points that share a millisecond are drawn in the order they came: a falling burst
// falls, wherever the column boundaries lie and whether whole runs are summed up or not.
TEST(PlotSeries, PointsThatShareAMillisecondKeepTheirOrder) {
    PlotSeries series;
    for (int i = 0; i < 2000; ++i) series.add(1000 + i / 50, 100 - 0.05 * i);
    for (const int columns : {1, 7, 40, 800}) {
        const auto drawn = series.decimated(1000, 1040, columns);
        ASSERT_EQ(drawn.lines.size(), 1u);
        const std::vector<PlotPoint>& line = drawn.lines.front();
        for (std::size_t i = 1; i < line.size(); ++i)
            ASSERT_LT(line[i].value, line[i - 1].value) << columns << " columns, point " << i;
        EXPECT_EQ(line.front().value, 100);
        EXPECT_EQ(line.back().value, 100 - 0.05 * 1999);
    }
}

TEST(PlotSeries, CsvGivesIsoTimesInUtcAndExactValues) {
    const PlotSeries series = series_of({{1'765'879'200'123, 87.5},
                                         {1'765'879'201'000, std::nullopt},
                                         {1'765'879'202'005, 0.1},
                                         {1'765'879'203'999, -1e-7},
                                         {1'765'879'204'000, 1}});
    EXPECT_EQ(series.csv(),
              "time,value\n"
              "2025-12-16T10:00:00.123Z,87.5\n"
              "2025-12-16T10:00:02.005Z,0.1\n"
              "2025-12-16T10:00:03.999Z,-1e-07\n"
              "2025-12-16T10:00:04.000Z,1\n");
}

// A recorded run: the plot's history is the store's messages on one topic, with the member's
// value or a gap each, in arrival order.
TEST(PlotSeries, TheStoreGivesTheHistoryOfOneTopic) {
    const auto directory = make_temp_dir("plot-store");
    MessageStore store(directory);
    const std::pair<std::string, std::string> run[] = {
        {"unit/1", R"({"battery": 80, "gps": {"lat": 1.5}})"},
        {"unit/2", R"({"battery": 10})"},
        {"unit/1", R"({"gps": {"lat": 2}})"},
        {"unit/1/x", R"({"battery": 11})"},
        {"unit/1", R"({"battery": true})"},
        {"unit/1", R"({"battery": "low"})"},
        {"unit/1", R"({"battery": 78.25})"},
    };
    for (const auto& [topic, payload] : run) store.append(topic, payload, false);
    std::vector<std::optional<double>> battery;
    std::vector<std::optional<double>> latitude;
    const std::atomic<bool> cancelled{false};
    const std::size_t end = store.scan(
        "unit/1", 0,
        [&](std::chrono::system_clock::time_point, std::string_view payload) {
            battery.push_back(number_at(payload, {"battery"}));
            latitude.push_back(number_at(payload, {"gps", "lat"}));
        },
        cancelled);
    EXPECT_EQ(end, 7u);
    using Values = std::vector<std::optional<double>>;
    EXPECT_EQ(battery, (Values{80, std::nullopt, 1, std::nullopt, 78.25}));
    EXPECT_EQ(latitude, (Values{1.5, 2, std::nullopt, std::nullopt, std::nullopt}));

    // From where the last scan ended, only what came since.
    store.append("unit/1", R"({"battery": 77})", false);
    battery.clear();
    store.scan(
        "unit/1", end,
        [&](auto, std::string_view payload) { battery.push_back(number_at(payload, {"battery"})); },
        cancelled);
    EXPECT_EQ(battery, Values{77});
    std::filesystem::remove_all(directory);
}

// The real window: a right click on the status area's battery line offers the plot, which opens
// with the history and follows the new messages.
TEST_F(WindowTest, APlotOpensFromTheStatusAreaAndFollowsNewMessages) {
    open_window();
    controller->view().show();
    const auto publish = [&](const std::string& topic, const std::string& payload) {
        controller->mqtt_message_handler(MqttMessage(topic, payload));
    };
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
        QTimer::singleShot(50, [&, choose] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) offered << action->text();
            for (QAction* action : menu->actions())
                if (action->text() == choose) action->trigger();
            menu->close();
        });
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
    EXPECT_EQ(lines[2], QList<QPointF>{lines[2].front()});
    EXPECT_EQ(lines[2].front().y(), 20);
}

// A burst handed in as fast as the intake takes it, however many messages share a millisecond,
// is drawn as it was sent.
TEST_F(WindowTest, AFallingBurstIsDrawnFalling) {
    open_window();
    for (int i = 0; i < 2000; ++i)
        controller->mqtt_message_handler(MqttMessage(
            "t", R"({"date": "d", "battery": )" + std::to_string(100 - 0.05 * i) + "}"));
    PlotWindow* plot = controller->monitor().open_plot("t", {"battery"});
    ASSERT_TRUE(qt_wait_until([&] { return !plot->loading() && plot->series().size() == 2000; }));
    const auto lines = plot->drawn_lines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_GE(lines.front().size(), 2);
    for (qsizetype i = 1; i < lines.front().size(); ++i)
        ASSERT_LT(lines.front()[i].y(), lines.front()[i - 1].y()) << "point " << i;
}

// Zoom, fit and follow move the span; saving writes the CSV through the file dialog.
TEST_F(WindowTest, APlotZoomsFitsFollowsAndSaves) {
    open_window();
    for (int i = 0; i < 50; ++i)
        controller->mqtt_message_handler(
            MqttMessage("t", R"({"date": "d", "v": )" + std::to_string(i) + "}"));
    PlotWindow* plot = controller->monitor().open_plot("t", {"v"});
    ASSERT_TRUE(qt_wait_until([&] { return !plot->loading() && !plot->series().empty(); }));
    // However many of the messages share a millisecond, the whole run is in view.
    const auto shows_the_whole_run = [&] {
        return plot->span().first <= plot->series().first_time() &&
               plot->span().second > plot->series().last_time();
    };
    EXPECT_TRUE(shows_the_whole_run());
    const auto whole = plot->span();

    plot->show_span(whole.first - 10'000, whole.first - 5'000);
    EXPECT_TRUE(plot->drawn_lines().empty() ||
                plot->drawn_lines().front().front().x() >= whole.first);
    controller->mqtt_message_handler(MqttMessage("t", R"({"date": "d", "v": 99})"));
    controller->monitor().update_mqtt_message_list();
    ASSERT_TRUE(
        qt_wait_until([&] { return plot->summary_label->text().startsWith("Latest: 99"); }));
    EXPECT_EQ(plot->span().first, whole.first - 10'000);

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
                QMetaObject::invokeMethod(dialog, "accept");
            }
    });
    click(plot->save_csv_button);
    const std::string csv = read_file(directory / "v.csv");
    EXPECT_EQ(csv, plot->series().csv());
    EXPECT_EQ(split_lines(csv).size(), 52u);
    plot->save_png(QString::fromStdString((directory / "v.png").string()));
    EXPECT_EQ(read_file(directory / "v.png").substr(1, 3), "PNG");
    std::filesystem::remove_all(directory);
}

}  // namespace
