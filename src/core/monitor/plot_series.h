#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelworth {

struct PlotPoint {
    std::int64_t time_ms;  // arrival, milliseconds since 1970 (UTC)
    double value;
};

// One member of one topic over time: a value per message, or a gap for a message without it.
// Arrival times never decrease. About 17 bytes a message, in blocks, so that growing never
// copies what is there.
class PlotSeries {
  public:
    // A message that arrived at `time_ms`, with its value or none.
    void add(std::int64_t time_ms, std::optional<double> value);
    void add(const PlotSeries& later);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::int64_t first_time() const { return time(0); }
    std::int64_t last_time() const { return time(size_ - 1); }
    std::optional<PlotPoint> latest() const { return latest_; }

    // The points in [from, to) (and one on each side, so that lines reach the edges) cut into
    // `columns` equal columns, each drawn as its minimum and maximum in the order they came:
    // what a line through every point would look like at that width. Runs of points that lie
    // in one column are taken whole from their summaries, so the cost follows the width more
    // than the points. A gap ends one line and the next point starts another; a column breaks at
    // its first gap, and at its end when more gaps followed (they could not be told apart), so
    // there are at most two lines a column and no line crosses a gap into the next column.
    struct Decimation {
        std::vector<std::vector<PlotPoint>> lines;
        std::optional<double> minimum;  // of the values in [from, to)
        std::optional<double> maximum;
    };
    Decimation decimated(std::int64_t from, std::int64_t to, int columns) const;

    // "time,value" and a line per value: the time in ISO 8601 UTC with milliseconds, the value in
    // the shortest form that reads back the same. Gaps are left out.
    std::string csv() const;

  private:
    static constexpr std::size_t BLOCK = 1 << 16;
    // Points per summary: small enough that a column's partial runs stay short.
    static constexpr std::size_t RUN = 32;
    struct Block {
        std::array<std::int64_t, BLOCK> times;
        std::array<double, BLOCK> values;  // NaN for a gap
    };
    struct RunSummary {
        std::size_t low = 0;  // the index of the run's lowest value
        std::size_t high = 0;
        bool has_value = false;
        bool has_gap = false;
    };

    std::int64_t time(std::size_t i) const { return blocks_[i / BLOCK]->times[i % BLOCK]; }
    double value(std::size_t i) const { return blocks_[i / BLOCK]->values[i % BLOCK]; }
    // The first point at or after `time`.
    std::size_t first_at(std::int64_t time) const;

    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<RunSummary> runs_;
    std::size_t size_ = 0;
    std::optional<PlotPoint> latest_;
};

}  // namespace pelworth
