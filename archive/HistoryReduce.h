#pragma once
// The history window's per-pixel reduction: the beacons of one channel over a time span, made
// into at most one drawn column per pixel across the plot.
// In:  samples (time, value, beacon id) or bucket summaries (first and last time, min, max, sum,
//      count) of the span, in any order; the span and the plot's width in pixels.
// Out: a series: nothing (no beacon in the span); plain points (no more beacons than pixels:
//      every beacon at its own time, clickable by its id); or bands (per pixel column the
//      minimum, mean and maximum of its beacons). Each point or column says whether a gap in the
//      data lies before it, so a line is never drawn across hours without beacons.
// Used by the archive's history source and the window's fake sources in tests. No Qt.

#include <cstdint>
#include <optional>
#include <vector>

namespace plovantis {

// Beacons further apart than this are not joined by a line; the same distance that separates
// one pass from the next.
inline constexpr std::int64_t kHistoryGapSeconds = 20 * 60;

// A stretch of time in seconds since 1970-01-01 00:00:00 UTC; from < to. Fractions of a second
// arise from zooming; beacon times are whole seconds.
struct TimeSpan {
    double from = 0;
    double to = 0;
    double width() const { return to - from; }
    bool contains(double t) const { return t >= from && t <= to; }
    friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

struct HistorySample {
    std::int64_t time = 0;
    double value = 0;
    std::int64_t beacon = 0;  // the archive's id of the beacon, 0 when not known
};

// What a bucket of time holds of one channel (the archive keeps these for long spans).
struct SampleSummary {
    std::int64_t first = 0;  // time of the earliest and the latest sample
    std::int64_t last = 0;
    double min = 0;
    double max = 0;
    double sum = 0;
    std::int64_t count = 0;
};

// One drawn point or pixel column.
struct HistoryColumn {
    double time = 0;  // a point's own time; a column's middle
    double min = 0;
    double mean = 0;
    double max = 0;
    std::int64_t count = 0;
    std::int64_t beacon = 0;  // a point's beacon id; 0 for a column
    bool gapBefore = false;   // no line from the previous point or column to this one
};

struct HistorySeries {
    enum class Kind { Empty, Points, Bands };
    Kind kind = Kind::Empty;
    std::vector<HistoryColumn> columns;  // in time order
};

// Gathers a span's samples and summaries into pixel columns. A sample outside the span is left
// out; the end of the span belongs to the last column. A summary goes into the column of its
// first sample, or is shared out over the columns from its first to its last sample (sources
// give summaries only of buckets narrower than a column, so at most two).
class ColumnReducer {
  public:
    ColumnReducer(TimeSpan span, int pixels);

    void add(std::int64_t time, double value, std::int64_t beacon = 0);
    void add(const SampleSummary& summary);
    std::int64_t count() const { return count_; }

    // Points when every sample came alone and there are no more of them than pixels; otherwise
    // bands. gapSeconds: the longest stretch without beacons that a line may still cross.
    HistorySeries finish(std::int64_t gapSeconds = kHistoryGapSeconds);

  private:
    struct Cell {
        std::int64_t first = 0;
        std::int64_t last = 0;
        double min = 0;
        double max = 0;
        double sum = 0;
        std::int64_t count = 0;
    };
    std::optional<std::size_t> columnOf(double time) const;
    void merge(std::size_t column, const SampleSummary& s);
    void spread(std::size_t first, std::size_t last, const SampleSummary& s);

    TimeSpan span_;
    std::size_t pixels_;
    std::vector<Cell> cells_;
    std::vector<HistorySample> points_;  // kept while the series can still be points
    bool pointsPossible_ = true;
    std::int64_t count_ = 0;
};

// Convenience for whole vectors of samples.
HistorySeries ReduceSamples(const std::vector<HistorySample>& samples, TimeSpan span, int pixels,
                            std::int64_t gapSeconds = kHistoryGapSeconds);

// A channel's lower and upper limit, each optional.
struct ChannelLimits {
    std::optional<double> lower;
    std::optional<double> upper;
    bool any() const { return lower.has_value() || upper.has_value(); }
    bool outside(double value) const {
        return (lower && value < *lower) || (upper && value > *upper);
    }
    // Whether values between min and max reach outside a limit.
    bool outside(double min, double max) const {
        return (lower && min < *lower) || (upper && max > *upper);
    }
    friend bool operator==(const ChannelLimits&, const ChannelLimits&) = default;
};

}  // namespace plovantis
