#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelworth {

struct PlotPoint {
    std::int64_t time_ms;  // arrival, milliseconds since 1970 (UTC)
    double value;
};

// One member of one topic over time: a value per message, or a gap for a message without it.
// Arrival times never decrease. 16 bytes a message.
class PlotSeries {
  public:
    // A message that arrived at `time_ms`, with its value or none.
    void add(std::int64_t time_ms, std::optional<double> value);
    void add(const PlotSeries& later);
    bool empty() const { return times_.empty(); }
    std::int64_t first_time() const { return times_.front(); }
    std::int64_t last_time() const { return times_.back(); }

    // The points in [from, to] (and one on each side, so that lines reach the edges) cut into
    // `columns` equal columns, each drawn as its minimum and maximum in the order they came:
    // what a line through every point would look like at that width, at a cost bounded by the
    // width. A gap ends one line and the next point starts another.
    std::vector<std::vector<PlotPoint>> decimated(std::int64_t from, std::int64_t to,
                                                  int columns) const;

    struct Summary {
        std::optional<PlotPoint> latest;  // of the whole series
        std::optional<double> minimum;    // of [from, to]
        std::optional<double> maximum;
    };
    Summary summary(std::int64_t from, std::int64_t to) const;

    // "time,value" and a line per value: the time in ISO 8601 UTC with milliseconds, the value in
    // the shortest form that reads back the same. Gaps are left out.
    std::string csv() const;

  private:
    std::vector<std::int64_t> times_;
    std::vector<double> values_;  // NaN for a gap
};

}  // namespace pelworth
