#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <tuple>

#include "core/monitor/plot_series.h"
#include "core/payload/member_value.h"
#include "core/store/message_store.h"
#include "support/temp_dir.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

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

}  // namespace
