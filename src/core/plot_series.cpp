/*
 * Holds a series as two parallel vectors of times and values, and turns it into lines to draw,
 * summary figures and CSV. Time ranges are found by binary search, so samples must be added in
 * order of time. A missing value is stored as NaN to keep the vectors in step, and each of the
 * three outputs tests for it. For drawing, points pass through a collector that is emptied
 * whenever the column changes or a gap ends the line.
 */
#include "plot_series.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

namespace pelworth {

namespace {

constexpr double GAP = std::numeric_limits<double>::quiet_NaN();

void append_iso_time(std::string& out, std::int64_t time_ms) {
    // Rounds down for times before 1970 too, where plain division would round towards zero and
    // make the milliseconds negative. For -1 this gives second -1 and 999 ms.
    const std::int64_t seconds = time_ms >= 0 ? time_ms / 1000 : (time_ms - 999) / 1000;
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    out.append(text, length);
    const auto millis = static_cast<int>(time_ms - seconds * 1000);
    out += '.';
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
    out += 'Z';
}

// Collects one column's extremes and hands them to the line in the order they came.
class ColumnExtremes {
  public:
    // Strict comparisons keep the earliest of equal values, and the first value sets both
    // extremes, so the two are either both set or both empty.
    void take(std::int64_t time, double value) {
        if (!low_ || value < low_->value) low_ = PlotPoint{time, value};
        if (!high_ || value > high_->value) high_ = PlotPoint{time, value};
    }
    void flush_into(std::vector<PlotPoint>& line) {
        if (!low_) return;
        const bool low_first = low_->time_ms <= high_->time_ms;
        line.push_back(low_first ? *low_ : *high_);
        // A column with one point, or with the same value throughout, has the same point as both
        // extremes and adds it once.
        if (low_->time_ms != high_->time_ms || low_->value != high_->value)
            line.push_back(low_first ? *high_ : *low_);
        low_.reset();
        high_.reset();
    }

  private:
    std::optional<PlotPoint> low_;
    std::optional<PlotPoint> high_;
};

}  // namespace

void PlotSeries::add(std::int64_t time_ms, std::optional<double> value) {
    times_.push_back(time_ms);
    values_.push_back(value.value_or(GAP));
}

// `later` must not begin before this series ends, or the binary searches no longer hold.
void PlotSeries::add(const PlotSeries& later) {
    times_.insert(times_.end(), later.times_.begin(), later.times_.end());
    values_.insert(values_.end(), later.values_.begin(), later.values_.end());
}

std::vector<std::vector<PlotPoint>> PlotSeries::decimated(std::int64_t from, std::int64_t to,
                                                          int columns) const {
    std::vector<std::vector<PlotPoint>> lines;
    if (times_.empty() || columns <= 0 || to < from) return lines;
    auto first = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), from) -
                                          times_.begin());
    auto last = static_cast<std::size_t>(std::upper_bound(times_.begin(), times_.end(), to) -
                                         times_.begin());
    if (first > 0) --first;
    if (last < times_.size()) ++last;
    // At least 1, so that a range of a single instant does not divide by zero.
    const double span = static_cast<double>(std::max<std::int64_t>(to - from, 1));
    const auto column_of = [&](std::int64_t time) {
        // Flooring puts the neighbour before `from` in column -1 instead of mixing it into column
        // 0. With 0 to 1000 in 10 columns, time 250 falls in column 2, -5 in -1 and 1000 in 10.
        // The clamp gathers everything further out in those two outer columns.
        const double at = std::floor(static_cast<double>(time - from) * columns / span);
        return static_cast<long long>(std::clamp(at, -1.0, static_cast<double>(columns)));
    };
    ColumnExtremes extremes;
    // A value that column_of cannot return, so the first point always opens a column.
    long long column = std::numeric_limits<long long>::min();
    std::vector<PlotPoint> line;
    // The pending column has to be flushed before the line is stored, or its points would slip
    // into the next line. Several gaps in a row store no empty lines.
    const auto end_line = [&] {
        extremes.flush_into(line);
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
    };
    for (std::size_t i = first; i < last; ++i) {
        if (std::isnan(values_[i])) {
            end_line();
            continue;
        }
        const long long at = column_of(times_[i]);
        if (at != column) {
            extremes.flush_into(line);
            column = at;
        }
        extremes.take(times_[i], values_[i]);
    }
    end_line();
    return lines;
}

PlotSeries::Summary PlotSeries::summary(std::int64_t from, std::int64_t to) const {
    Summary summary;
    // Walks back from the end of the whole series, whatever the range, and stops at the newest
    // value that is no gap.
    for (std::size_t i = times_.size(); i-- > 0;) {
        if (!std::isnan(values_[i])) {
            summary.latest = PlotPoint{times_[i], values_[i]};
            break;
        }
    }
    const auto first = std::lower_bound(times_.begin(), times_.end(), from) - times_.begin();
    const auto last = std::upper_bound(times_.begin(), times_.end(), to) - times_.begin();
    for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(last); ++i) {
        const double value = values_[i];
        if (std::isnan(value)) continue;
        // The first value stands in for the missing minimum and maximum, so a range with only gaps
        // leaves both empty.
        summary.minimum = std::min(summary.minimum.value_or(value), value);
        summary.maximum = std::max(summary.maximum.value_or(value), value);
    }
    return summary;
}

std::string PlotSeries::csv() const {
    std::string out = "time,value\n";
    char number[32];
    for (std::size_t i = 0; i < times_.size(); ++i) {
        if (std::isnan(values_[i])) continue;
        append_iso_time(out, times_[i]);
        out += ',';
        // Without a format or precision, to_chars writes the shortest text that reads back exactly
        // and ignores the locale.
        const auto written = std::to_chars(number, number + sizeof number, values_[i]);
        out.append(number, written.ptr);
        out += '\n';
    }
    return out;
}

}  // namespace pelworth
