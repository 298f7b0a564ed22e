#include "archive/HistoryReduce.h"

#include <algorithm>
#include <cmath>

namespace plovantis {

ColumnReducer::ColumnReducer(TimeSpan span, int pixels)
    : span_(span), pixels_(static_cast<std::size_t>(std::max(1, pixels))), cells_(pixels_) {}

std::optional<std::size_t> ColumnReducer::columnOf(double time) const {
    if (!(span_.width() > 0) || !span_.contains(time)) return std::nullopt;
    const double at = (time - span_.from) / span_.width() * static_cast<double>(pixels_);
    return std::min(pixels_ - 1, static_cast<std::size_t>(std::max(0.0, std::floor(at))));
}

void ColumnReducer::merge(std::size_t column, const SampleSummary& s) {
    Cell& c = cells_[column];
    if (c.count == 0) {
        c = {s.first, s.last, s.min, s.max, s.sum, s.count};
        return;
    }
    c.first = std::min(c.first, s.first);
    c.last = std::max(c.last, s.last);
    c.min = std::min(c.min, s.min);
    c.max = std::max(c.max, s.max);
    c.sum += s.sum;
    c.count += s.count;
}

void ColumnReducer::add(std::int64_t time, double value, std::int64_t beacon) {
    const auto column = columnOf(static_cast<double>(time));
    if (!column) return;
    merge(*column, {time, time, value, value, value, 1});
    ++count_;
    if (pointsPossible_) {
        if (static_cast<std::size_t>(count_) > pixels_) {
            pointsPossible_ = false;
            points_ = {};
        } else {
            points_.push_back({time, value, beacon});
        }
    }
}

void ColumnReducer::add(const SampleSummary& summary) {
    if (summary.count <= 0) return;
    const auto a = columnOf(static_cast<double>(summary.first));
    if (!a) return;
    const auto b = columnOf(static_cast<double>(std::max(summary.first, summary.last)));
    if (!b || *b == *a || summary.count == 1) {
        merge(*a, summary);
    } else {
        spread(*a, *b, summary);
    }
    count_ += summary.count;
    if (summary.count > 1 || summary.first != summary.last) {
        pointsPossible_ = false;
        points_ = {};
    } else if (pointsPossible_) {
        if (static_cast<std::size_t>(count_) > pixels_) {
            pointsPossible_ = false;
            points_ = {};
        } else {
            points_.push_back({summary.first, summary.min, 0});
        }
    }
}

void ColumnReducer::spread(std::size_t a, std::size_t b, const SampleSummary& s) {
    // The bucket's first and last beacon lie in columns a and b, so both hold beacons: each
    // gets a share of the count (at least one) after the time it covers of the bucket, with the
    // bucket's mean and extremes. Were it put in one column, the other could stay empty and
    // draw a gap where beacons lie, and the mean would step at every such column.
    const double width = span_.width() / static_cast<double>(pixels_);
    const double length = static_cast<double>(s.last - s.first);
    const double mean = s.sum / static_cast<double>(s.count);
    std::int64_t left = s.count;
    for (std::size_t i = a; i <= b && left > 0; ++i) {
        const double start = span_.from + static_cast<double>(i) * width;
        const double from = std::max(static_cast<double>(s.first), start);
        const double to = std::min(static_cast<double>(s.last), start + width);
        std::int64_t share = left;
        if (i < b) {
            const auto wanted = std::llround(static_cast<double>(s.count) * (to - from) / length);
            // The last column keeps at least one; the first gets at least one.
            share = std::clamp<std::int64_t>(wanted, i == a ? 1 : 0, left - 1);
        }
        if (share <= 0) continue;
        left -= share;
        const auto first = i == a ? s.first : static_cast<std::int64_t>(std::ceil(from));
        const auto last = i == b ? s.last : static_cast<std::int64_t>(std::floor(to));
        merge(i, {first, std::max(first, last), s.min, s.max, mean * static_cast<double>(share),
                  share});
    }
}

HistorySeries ColumnReducer::finish(std::int64_t gapSeconds) {
    HistorySeries series;
    if (count_ == 0) return series;
    if (pointsPossible_) {
        series.kind = HistorySeries::Kind::Points;
        std::stable_sort(
            points_.begin(), points_.end(),
            [](const HistorySample& a, const HistorySample& b) { return a.time < b.time; });
        series.columns.reserve(points_.size());
        for (std::size_t i = 0; i < points_.size(); ++i) {
            const HistorySample& p = points_[i];
            const bool gap = i > 0 && p.time - points_[i - 1].time > gapSeconds;
            series.columns.push_back(
                {static_cast<double>(p.time), p.value, p.value, p.value, 1, p.beacon, gap});
        }
        return series;
    }
    series.kind = HistorySeries::Kind::Bands;
    const double width = span_.width() / static_cast<double>(pixels_);
    std::optional<std::size_t> previous;
    for (std::size_t i = 0; i < pixels_; ++i) {
        const Cell& c = cells_[i];
        if (c.count == 0) continue;
        // Neighbouring columns are always joined: at this resolution there is nothing to show
        // between them. Further apart, a line would claim data where there was none.
        const bool gap =
            previous && i - *previous > 1 && c.first - cells_[*previous].last > gapSeconds;
        series.columns.push_back({span_.from + (static_cast<double>(i) + 0.5) * width, c.min,
                                  c.sum / static_cast<double>(c.count), c.max, c.count, 0, gap});
        previous = i;
    }
    return series;
}

HistorySeries ReduceSamples(const std::vector<HistorySample>& samples, TimeSpan span, int pixels,
                            std::int64_t gapSeconds) {
    ColumnReducer reducer(span, pixels);
    for (const HistorySample& s : samples) reducer.add(s.time, s.value, s.beacon);
    return reducer.finish(gapSeconds);
}

}  // namespace plovantis
