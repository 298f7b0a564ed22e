// The history window's per-pixel reduction: bands of min/mean/max per column, plain points
// when there are few beacons, gaps between passes, empty spans.
#include <gtest/gtest.h>

#include <cmath>

#include "archive/HistoryReduce.h"
#include "archive/HistorySource.h"

using namespace plovantis;
using Kind = HistorySeries::Kind;

namespace {

// Mirrors the column fields that ExpectColumns compares; the beacon id is checked apart where it
// matters.
struct Expected {
    double time;
    double min, mean, max;
    std::int64_t count;
    bool gapBefore;
};

void ExpectColumns(const HistorySeries& s, const std::vector<Expected>& want, const char* name) {
    // ASSERT stops the helper on a size mismatch, so the loop below never reads past the series.
    ASSERT_EQ(s.columns.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const HistoryColumn& c = s.columns[i];
        EXPECT_DOUBLE_EQ(c.time, want[i].time) << name << " column " << i;
        EXPECT_DOUBLE_EQ(c.min, want[i].min) << name << " column " << i;
        EXPECT_DOUBLE_EQ(c.mean, want[i].mean) << name << " column " << i;
        EXPECT_DOUBLE_EQ(c.max, want[i].max) << name << " column " << i;
        EXPECT_EQ(c.count, want[i].count) << name << " column " << i;
        EXPECT_EQ(c.gapBefore, want[i].gapBefore) << name << " column " << i;
    }
}

}  // namespace

// Span 0..100 s on 4 pixels: columns of 25 s, middles at 12.5, 37.5, 62.5, 87.5.
TEST(HistoryReduce, BandsHoldMinMeanAndMaxOfEachColumn) {
    struct Case {
        const char* name;
        std::vector<HistorySample> samples;
        std::vector<SampleSummary> summaries;
        std::vector<Expected> columns;
    };
    // First case: times 0 to 20 fall in column 0 with values 1, 1, 1, 99, 1, giving min 1, mean
    // 103 / 5, max 99, count 5. Second case: 24 stays in column 0, 25 opens column 1 (mean (6 + 8)
    // / 2 = 7), 99 and 100 both land in the last column, and 101 and -1 lie outside the span and
    // are dropped; columns without beacons are not returned. In the last case the sample 10 merges
    // with a bucket of 3 beacons whose total is 4, giving count 4 and mean (4 + 10) / 4.
    const Case cases[] = {
        {"a single spike among many stays the column's maximum",
         {{0, 1}, {5, 1}, {10, 1}, {15, 99}, {20, 1}, {30, 2}},
         {},
         {{12.5, 1, 103.0 / 5, 99, 5, false}, {37.5, 2, 2, 2, 1, false}}},
        {"column borders: 25 s opens the second column, the span's end is in the last",
         {{24, 4}, {25, 6}, {49, 8}, {99, 7}, {100, 9}, {101, 1000}, {-1, -1000}},
         {},
         {{12.5, 4, 4, 4, 1, false}, {37.5, 6, 7, 8, 2, false}, {87.5, 7, 8, 9, 2, false}}},
        {"samples in any order",
         {{60, 3}, {10, -2}, {55, 5}, {12, 2}, {11, 0}},
         {},
         {{12.5, -2, 0, 2, 3, false}, {62.5, 3, 4, 5, 2, false}}},
        {"a bucket across a column border fills both columns with its mean and extremes",
         {},
         {{20, 30, 1, 5, 30, 10}},
         {{12.5, 1, 3, 5, 5, false}, {37.5, 1, 3, 5, 5, false}}},
        {"bucket summaries merge with samples",
         {{1, 10}},
         {{2, 20, -5, 7, 4, 3}, {80, 90, 1, 3, 4, 2}},
         {{12.5, -5, 14.0 / 4, 10, 4, false}, {87.5, 1, 2, 3, 2, false}}},
    };
    for (const Case& c : cases) {
        // A fresh reducer per case over 0..100 s and 4 pixels.
        ColumnReducer reducer({0, 100}, 4);
        for (const HistorySample& s : c.samples) reducer.add(s.time, s.value, s.beacon);
        for (const SampleSummary& s : c.summaries) reducer.add(s);
        // Every case holds more beacons than pixels: bands.
        const HistorySeries series = reducer.finish();
        EXPECT_EQ(series.kind, Kind::Bands) << c.name;
        ExpectColumns(series, c.columns, c.name);
    }
}

// On 100 pixels a line joins two columns unless their beacons are more than 20 minutes apart
// AND at least one empty column lies between them.
TEST(HistoryReduce, GapsBetweenPassesAreNotJoined) {
    // Builds passes of beacons at start, start + 10, ..., start + 590.
    const auto passes = [](std::initializer_list<std::int64_t> starts) {
        // Passes of 60 beacons, 10 s apart: more beacons than pixels, so bands.
        std::vector<HistorySample> samples;
        for (std::int64_t start : starts) {
            for (int i = 0; i < 60; ++i) samples.push_back({start + i * 10, 1.0});
        }
        return samples;
    };
    struct Case {
        const char* name;
        std::vector<HistorySample> samples;
        double spanSeconds;           // 100 columns over it
        std::vector<bool> gapBefore;  // per drawn column
    };
    const Case cases[] = {
        // 360 s per column: each pass fills two columns (0, 1 and 15, 16).
        {"passes 90 minutes apart", passes({0, 5400}), 36000, {false, false, true, false}},
        // Columns 0, 1 and 4, 5: empty columns between, but only 15 minutes without beacons.
        {"beacons 15 minutes apart across empty columns",
         passes({0, 1500}),
         36000,
         {false, false, false, false}},
        // 3600 s per column: passes in columns 0, 1, then 4; 80 minutes apart each time, but
        // the first two columns are neighbours.
        {"neighbouring columns are joined", passes({0, 5400, 14400}), 360000, {false, false, true}},
    };
    for (const Case& c : cases) {
        // ReduceSamples is the one-call form of feeding a reducer and finishing it.
        const HistorySeries s = ReduceSamples(c.samples, {0, c.spanSeconds}, 100);
        // Gaps are only checked on bands, so a series that turned into points stops the case.
        ASSERT_EQ(s.kind, Kind::Bands) << c.name;
        ASSERT_EQ(s.columns.size(), c.gapBefore.size()) << c.name;
        for (std::size_t i = 0; i < s.columns.size(); ++i) {
            EXPECT_EQ(s.columns[i].gapBefore, c.gapBefore[i]) << c.name << " column " << i;
        }
    }
}

TEST(HistoryReduce, FewerBeaconsThanPixelsArePlainPointsWithTheirIds) {
    // Two passes of three beacons, 90 minutes apart, on a 1000-pixel plot of six hours.
    const std::vector<HistorySample> samples = {{5410, 3.5, 14}, {10, 3.9, 1},    {20, 3.8, 2},
                                                {30, 3.7, 3},    {5400, 3.6, 12}, {5405, 3.4, 13}};
    const HistorySeries s = ReduceSamples(samples, {0, 21600}, 1000);
    ASSERT_EQ(s.kind, Kind::Points);
    // As points, each beacon keeps its own time, with min, mean and max equal to its value and a
    // count of 1.
    ExpectColumns(s,
                  {{10, 3.9, 3.9, 3.9, 1, false},
                   {20, 3.8, 3.8, 3.8, 1, false},
                   {30, 3.7, 3.7, 3.7, 1, false},
                   {5400, 3.6, 3.6, 3.6, 1, true},
                   {5405, 3.4, 3.4, 3.4, 1, false},
                   {5410, 3.5, 3.5, 3.5, 1, false}},
                  "points");
    // The beacon ids ride along with the points in time order.
    std::vector<std::int64_t> ids;
    for (const HistoryColumn& c : s.columns) ids.push_back(c.beacon);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 12, 13, 14}));
}

TEST(HistoryReduce, PointsTurnIntoBandsBeyondOneBeaconPerPixel) {
    struct Case {
        const char* name;
        int samples;
        bool withSummary;  // one bucket summary of several beacons
        Kind kind;
    };
    // Ten beacons at 0, 90, ..., 810 on 10 pixels are still points and an eleventh makes bands; a
    // summary of several beacons forces bands even though the total stays below the pixel count.
    const Case cases[] = {
        {"as many beacons as pixels", 10, false, Kind::Points},
        {"one more than pixels", 11, false, Kind::Bands},
        {"few beacons but a summary of several", 2, true, Kind::Bands},
        {"no beacon", 0, false, Kind::Empty},
    };
    for (const Case& c : cases) {
        ColumnReducer reducer({0, 1000}, 10);
        for (int i = 0; i < c.samples; ++i) reducer.add(i * 90, i);
        if (c.withSummary) reducer.add(SampleSummary{500, 520, 1, 2, 3, 2});
        const HistorySeries s = reducer.finish();
        EXPECT_EQ(s.kind, c.kind) << c.name;
        if (c.kind == Kind::Empty) {
            EXPECT_TRUE(s.columns.empty()) << c.name;
        }
    }
}

// All three samples lie outside 100..4000; a span of zero width and a call with no samples and no
// pixels also give an empty series.
TEST(HistoryReduce, ASpanWithNoneOfTheBeaconsIsEmpty) {
    const std::vector<HistorySample> samples = {{10, 1}, {20, 2}, {5000, 3}};
    EXPECT_EQ(ReduceSamples(samples, {100, 4000}, 500).kind, Kind::Empty);
    EXPECT_EQ(ReduceSamples(samples, {100, 100}, 500).kind, Kind::Empty);  // no width
    EXPECT_EQ(ReduceSamples({}, {0, 4000}, 0).kind, Kind::Empty);
}

TEST(HistoryReduce, LimitsTellWhatReachesOutside) {
    // A default ChannelLimits sets no limit, so no value, however far off, is outside.
    const ChannelLimits none;
    const ChannelLimits both{3.5, 4.1};
    const ChannelLimits upperOnly{std::nullopt, 10};
    EXPECT_FALSE(none.any());
    EXPECT_FALSE(none.outside(-1e9));
    EXPECT_TRUE(both.outside(3.4));
    // Both limits are inclusive: 3.5 and 4.1 themselves are not outside.
    EXPECT_FALSE(both.outside(3.5));
    EXPECT_FALSE(both.outside(4.1));
    EXPECT_TRUE(both.outside(4.2));
    // The two-value form asks whether a band from its first to its second value reaches past
    // either limit.
    EXPECT_TRUE(both.outside(3.6, 4.2));  // a band that reaches above
    EXPECT_FALSE(both.outside(3.6, 4.0));
    // Without a lower limit only the upper one counts, so -50 is fine.
    EXPECT_FALSE(upperOnly.outside(-50, 10));
    EXPECT_TRUE(upperOnly.outside(-50, 10.5));
}

TEST(HistoryPasses, LastPassIsOursElseAnyoneElses) {
    const std::vector<HistoryPass> passes = {{100, 700, 60, "local"},
                                             {5000, 5600, 50, "DK3WN"},
                                             {5500, 6100, 55, "local"},
                                             {9000, 9600, 40, "DK3WN"}};
    // The latest pass of the named station wins even though another station's pass starts later.
    EXPECT_EQ(LatestPass(passes, "local")->start, 5500);
    // A name with no passes falls back to the latest pass of all, and an empty list gives none.
    EXPECT_EQ(LatestPass(passes, "other")->start, 9000);
    EXPECT_FALSE(LatestPass({}, "local").has_value());
}
