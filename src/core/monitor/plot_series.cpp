#include "core/monitor/plot_series.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/common/iso_time.h"

namespace pelworth {

namespace {

constexpr double GAP = std::numeric_limits<double>::quiet_NaN();

// Collects one column's extremes and hands them to the line in the order they came. That order
// is the arrival order, not the time: dozens of points may share one millisecond.
class ColumnExtremes {
  public:
    void take(std::size_t index, const PlotPoint& point) {
        if (!low_ || point.value < low_->point.value) low_ = Indexed{index, point};
        if (!high_ || point.value > high_->point.value) high_ = Indexed{index, point};
    }
    void flush_into(std::vector<PlotPoint>& line) {
        if (!low_) return;
        const bool low_first = low_->index <= high_->index;
        line.push_back(low_first ? low_->point : high_->point);
        if (low_->index != high_->index) line.push_back(low_first ? high_->point : low_->point);
        low_.reset();
        high_.reset();
    }

  private:
    struct Indexed {
        std::size_t index;
        PlotPoint point;
    };
    std::optional<Indexed> low_;
    std::optional<Indexed> high_;
};

}  // namespace

void PlotSeries::add(std::int64_t time_ms, std::optional<double> value) {
    if (size_ % BLOCK == 0) blocks_.push_back(std::unique_ptr<Block>(new Block));
    if (size_ % RUN == 0) runs_.emplace_back();
    blocks_.back()->times[size_ % BLOCK] = time_ms;
    blocks_.back()->values[size_ % BLOCK] = value.value_or(GAP);
    ++size_;
    RunSummary& run = runs_.back();
    if (!value) {
        run.has_gap = true;
        return;
    }
    const PlotPoint point{time_ms, *value};
    latest_ = point;
    const std::size_t index = size_ - 1;
    if (!run.has_value || point.value < this->value(run.low)) run.low = index;
    if (!run.has_value || point.value > this->value(run.high)) run.high = index;
    run.has_value = true;
}

void PlotSeries::add(const PlotSeries& later) {
    for (std::size_t i = 0; i < later.size_; ++i) {
        const double v = later.value(i);
        add(later.time(i), std::isnan(v) ? std::nullopt : std::optional(v));
    }
}

std::size_t PlotSeries::first_at(std::int64_t at) const {
    std::size_t low = 0;
    std::size_t high = size_;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (time(middle) < at)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

PlotSeries::Decimation PlotSeries::decimated(std::int64_t from, std::int64_t to,
                                             int columns) const {
    Decimation result;
    if (size_ == 0 || columns <= 0 || to <= from) return result;
    std::size_t first = first_at(from);
    std::size_t last = first_at(to);
    if (first > 0) --first;
    if (last < size_) ++last;
    // Column 0 holds what lies before `from`, column c in 1..columns the times before
    // boundary(c), column columns + 1 what lies at `to` and after. Stepping through sorted times
    // compares each with one boundary.
    const double width = static_cast<double>(to - from) / columns;
    const auto boundary = [&](long long column) {
        return column > columns ? std::numeric_limits<std::int64_t>::max()
                                : from + static_cast<std::int64_t>(std::ceil(width * column));
    };
    long long column = 0;
    std::int64_t next_boundary = boundary(column);
    ColumnExtremes extremes;
    std::vector<PlotPoint> line;
    const auto end_line = [&] {
        extremes.flush_into(line);
        if (!line.empty()) result.lines.push_back(std::move(line));
        line.clear();
    };
    const auto take = [&](std::size_t index) {
        const PlotPoint point{time(index), value(index)};
        extremes.take(index, point);
        if (column < 1 || column > columns) return;
        result.minimum = std::min(result.minimum.value_or(point.value), point.value);
        result.maximum = std::max(result.maximum.value_or(point.value), point.value);
    };
    // A column breaks the line at its first gap, and again at its end when more gaps followed:
    // those could not be told apart from the first, and no line leaves a column across a gap.
    // So a line ends at most twice a column however many gaps there are.
    bool column_broken = false;
    bool break_at_column_end = false;
    for (std::size_t i = first; i < last;) {
        const std::int64_t at = time(i);
        if (at >= next_boundary) {
            if (break_at_column_end)
                end_line();
            else
                extremes.flush_into(line);
            while (at >= next_boundary) next_boundary = boundary(++column);
            column_broken = false;
            break_at_column_end = false;
        }
        // A whole run without a gap inside this column counts as its two extremes.
        if (i % RUN == 0 && i + RUN <= last && time(i + RUN - 1) < next_boundary &&
            !runs_[i / RUN].has_gap) {
            take(runs_[i / RUN].low);
            take(runs_[i / RUN].high);
            i += RUN;
            continue;
        }
        if (!std::isnan(value(i))) {
            take(i);
        } else if (!column_broken) {
            end_line();
            column_broken = true;
        } else {
            break_at_column_end = true;
        }
        ++i;
    }
    end_line();
    return result;
}

std::string PlotSeries::csv() const {
    std::string out = "time,value\n";
    char number[32];
    for (std::size_t i = 0; i < size_; ++i) {
        if (std::isnan(value(i))) continue;
        append_iso_time(out, time(i));
        out += ',';
        const auto written = std::to_chars(number, number + sizeof number, value(i));
        out.append(number, written.ptr);
        out += '\n';
    }
    return out;
}

}  // namespace pelworth
