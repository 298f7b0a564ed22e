// The history window's time: range choices, zoom and pan, UTC texts and the time axis for spans
// from a minute to ten years.
#include <gtest/gtest.h>

#include <regex>

#include "archive/HistoryTime.h"

using namespace plovantis;

namespace {
constexpr double kNow = 1797120000;  // 2026-12-13 00:00:00
constexpr double kDay = 86400;
}  // namespace

TEST(HistoryRanges, EachChoiceGivesItsSpan) {
    RangeInputs in;
    in.now = kNow;
    in.extent = TimeSpan{kNow - 400 * kDay, kNow - 2 * kDay};
    in.latestPass = TimeSpan{kNow - 3000, kNow - 2400};  // 10 minutes
    in.fromTo = TimeSpan{kNow - 10 * kDay, kNow - 9 * kDay};
    // The archive spans 398 days; Everything widens it by a twentieth of that on each side.
    const double extentMargin = 398 * kDay / 20;
    struct Case {
        HistoryRange range;
        TimeSpan span;
    };
    // LastPass adds 30 s on each side of the pass, the fixed ranges end at now, and FromTo is used
    // as given.
    const Case cases[] = {
        {HistoryRange::LastPass, {kNow - 3000 - 30, kNow - 2400 + 30}},
        {HistoryRange::Last24Hours, {kNow - kDay, kNow}},
        {HistoryRange::Last7Days, {kNow - 7 * kDay, kNow}},
        {HistoryRange::Last30Days, {kNow - 30 * kDay, kNow}},
        {HistoryRange::LastYear, {kNow - 365 * kDay, kNow}},
        {HistoryRange::Everything,
         {kNow - 400 * kDay - extentMargin, kNow - 2 * kDay + extentMargin}},
        {HistoryRange::FromTo, {kNow - 10 * kDay, kNow - 9 * kDay}},
    };
    for (const Case& c : cases) {
        const auto span = SpanForRange(c.range, in);
        ASSERT_TRUE(span.has_value()) << HistoryRangeName(c.range);
        EXPECT_DOUBLE_EQ(span->from, c.span.from) << HistoryRangeName(c.range);
        EXPECT_DOUBLE_EQ(span->to, c.span.to) << HistoryRangeName(c.range);
    }

    // Without an archive, a pass or from/to, those choices have nothing to show.
    const RangeInputs empty{kNow, std::nullopt, std::nullopt, std::nullopt};
    for (HistoryRange r :
         {HistoryRange::LastPass, HistoryRange::Everything, HistoryRange::FromTo}) {
        EXPECT_FALSE(SpanForRange(r, empty).has_value()) << HistoryRangeName(r);
    }
    // The fixed ranges need only the current time.
    EXPECT_TRUE(SpanForRange(HistoryRange::Last24Hours, empty).has_value());
    // A single beacon ("everything" of one instant) still gets a span to draw.
    const RangeInputs one{kNow, TimeSpan{kNow, kNow}, std::nullopt, std::nullopt};
    // A single instant gets 30 s on each side, 60 s in all.
    EXPECT_EQ(SpanForRange(HistoryRange::Everything, one)->width(), 60);
}

TEST(HistoryRanges, EverythingsMarginsStayInTheArchivesYears) {
    constexpr double k2026 = 1767225600;  // 2026-01-01 00:00:00
    constexpr double k2027 = 1798761600;
    struct Case {
        const char* name;
        TimeSpan extent;
        TimeSpan span;
    };
    // The margins are a twentieth of the extent but are cut at the start and end of the years the
    // archive touches. In the first case they would run past both New Years, so the span is
    // exactly 2026. From March 1 the margin before is (306 days - 3600 s) / 20 while the end stops
    // at 2027. Across New Year the margin of 1 day on each side stays within 2026 and 2027. A lone
    // beacon at New Year loses the 30 s before it, which lie in 2026.
    const Case cases[] = {
        {"a year from New Year's first pass", {k2026 + 600, k2027 - 600}, {k2026, k2027}},
        {"from March: a margin before it, none into the next year",
         {k2026 + 59 * kDay, k2027 - 3600},
         {k2026 + 59 * kDay - (306 * kDay - 3600) / 20, k2027}},
        {"across New Year: the margins of both years",
         {k2027 - 10 * kDay, k2027 + 10 * kDay},
         {k2027 - 11 * kDay, k2027 + 11 * kDay}},
        {"a lone beacon at New Year", {k2027, k2027}, {k2027, k2027 + 30}},
    };
    for (const Case& c : cases) {
        RangeInputs in;
        in.now = kNow;
        in.extent = c.extent;
        const auto span = SpanForRange(HistoryRange::Everything, in);
        ASSERT_TRUE(span.has_value()) << c.name;
        EXPECT_DOUBLE_EQ(span->from, c.span.from) << c.name;
        EXPECT_DOUBLE_EQ(span->to, c.span.to) << c.name;
    }
}

TEST(HistoryRanges, ZoomKeepsTheCursorsTimeInItsPlace) {
    struct Case {
        const char* name;
        TimeSpan span;
        double at;
        double factor;
        TimeSpan expected;
    };
    // The cursor keeps its share of the span: from = at - (at - from) * factor and to = at + (to -
    // at) * factor, so at 1250 with factor 0.5 gives 1250 - 125 = 1125 and 1250 + 375 = 1625.
    // Zooming in cannot narrow 1000..1010 below 6 s, zooming out is cut at the earliest time while
    // keeping the new width of 4000 s, a cursor at 5000 acts as the edge 2000, and factor 0
    // changes nothing.
    const Case cases[] = {
        {"in at the middle", {1000, 2000}, 1500, 0.5, {1250, 1750}},
        {"in at a quarter", {1000, 2000}, 1250, 0.5, {1125, 1625}},
        {"out at the left edge", {1000, 2000}, 1000, 2, {1000, 3000}},
        {"in stops at the narrowest span", {1000, 1010}, 1005, 0.1, {1002, 1008}},
        {"out goes on before 1970", {100, 1100}, 600, 4, {-1400, 2600}},
        {"out stops at the year 1",
         {kHistoryEarliestTime + 100, kHistoryEarliestTime + 1100},
         kHistoryEarliestTime + 600,
         4,
         {kHistoryEarliestTime, kHistoryEarliestTime + 4000}},
        {"a cursor outside counts as the nearer edge", {1000, 2000}, 5000, 0.5, {1500, 2000}},
        {"no factor leaves the span", {1000, 2000}, 1500, 0, {1000, 2000}},
    };
    for (const Case& c : cases) {
        const TimeSpan s = ZoomSpan(c.span, c.at, c.factor);
        EXPECT_DOUBLE_EQ(s.from, c.expected.from) << c.name;
        EXPECT_DOUBLE_EQ(s.to, c.expected.to) << c.name;
    }
    // The widest span is a century.
    EXPECT_DOUBLE_EQ(ZoomSpan({kNow - kDay, kNow}, kNow, 1e9).width(), kMaxSpanSeconds);
}

TEST(HistoryRanges, PanMovesTheSpanAndStopsAtTheEnds) {
    // Panning shifts both ends by the same seconds and may go before 1970.
    EXPECT_EQ(PanSpan({1000, 2000}, 500), (TimeSpan{1500, 2500}));
    EXPECT_EQ(PanSpan({1000, 2000}, -1500), (TimeSpan{-500, 500}));
    // At either end of the time range a pan leaves the span as it is.
    EXPECT_EQ(PanSpan({kHistoryEarliestTime, kHistoryEarliestTime + 10}, -3600),
              (TimeSpan{kHistoryEarliestTime, kHistoryEarliestTime + 10}));
    EXPECT_EQ(PanSpan({kHistoryLatestTime - 10, kHistoryLatestTime}, 3600),
              (TimeSpan{kHistoryLatestTime - 10, kHistoryLatestTime}));
}

TEST(HistoryRanges, FromAndToFieldsReadAsUtc) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // Date only, minutes without seconds and blanks around the text are accepted; dates that do
    // not exist (2025-02-29, month 13, hour 24), a 'T' between date and time, another field order,
    // year 0 and an empty text are not. Times before 1970 come out negative.
    const Case cases[] = {
        {"2026-12-13 00:00:00", 1797120000},
        {"2026-12-13 08:15:30", 1797120000 + 8 * 3600 + 15 * 60 + 30},
        {" 2026-12-13 08:15 ", 1797120000 + 8 * 3600 + 15 * 60},
        {"2026-12-13", 1797120000},
        {"2024-02-29 12:00:00", 1709208000},
        {"2025-02-29 12:00:00", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-12-13 24:00:00", std::nullopt},
        {"2026-12-13T08:15:30", std::nullopt},
        {"13.12.2026", std::nullopt},
        {"1969-12-31 23:59:59", -1},
        {"0001-01-01", -62135596800},
        {"0000-12-31", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseUtcText(c.text), c.seconds) << c.text;

    std::string reason;
    // A bare date means its midnight, so the two dates give one day.
    EXPECT_EQ(FromToSpan("2026-12-12", "2026-12-13", reason),
              (TimeSpan{1797120000 - kDay, 1797120000}));
    EXPECT_FALSE(FromToSpan("2026-12-13", "2026-12-12", reason).has_value());
    EXPECT_EQ(reason, "The to time must come after the from time.");
    EXPECT_FALSE(FromToSpan("2026-12-12", "tomorrow", reason).has_value());
    EXPECT_EQ(reason, "The to time does not read as YYYY-MM-DD HH:MM:SS (UTC).");

    // The fraction of a second is dropped, not rounded: 30.9 prints as 30.
    EXPECT_EQ(UtcText(1797120000 + 8 * 3600 + 15 * 60 + 30.9), "2026-12-13 08:15:30");
    EXPECT_EQ(CompactUtcText(1797120000 + 8 * 3600 + 15 * 60 + 30), "20261213T081530Z");
}

// Spans from a minute to ten years, about ten ticks on the axis.
TEST(HistoryTimeAxis, LabelsSuitTheSpan) {
    // Starting at 08:07:03, off every step, shows that the first tick is the first step boundary
    // after the start.
    const double start = 1797120000 + 8 * 3600 + 7 * 60 + 3;  // 2026-12-13 08:07:03
    struct Case {
        const char* name;
        double seconds;
        TimeStep step;
        const char* labelForm;  // every label matches
        const char* firstLabel;
    };
    // The first labels are the first boundary of each step after 08:07:03: 08:07:10 for 10 s,
    // 08:08 for one and two minutes, 09:00 for three hours, and 16 Dec for five days because day
    // ticks fall on 1, 6, 11, 16 of the month. January 2027 is labelled by its year.
    const Case cases[] = {
        {"a minute", 60, {TimeUnit::Second, 10}, R"(\d\d:\d\d:\d\d)", "08:07:10"},
        {"ten minutes", 600, {TimeUnit::Minute, 1}, R"(\d\d:\d\d)", "08:08"},
        {"a pass of 15 minutes", 900, {TimeUnit::Minute, 2}, R"(\d\d:\d\d)", "08:08"},
        {"an hour", 3600, {TimeUnit::Minute, 10}, R"(\d\d:\d\d)", "08:10"},
        {"a day: hours, the date at midnight",
         kDay,
         {TimeUnit::Hour, 3},
         R"(\d\d:\d\d|14 Dec)",
         "09:00"},
        {"a week: days", 7 * kDay, {TimeUnit::Day, 1}, R"(\d+ (Dec|Jan))", "14 Dec"},
        {"a month: days", 30 * kDay, {TimeUnit::Day, 5}, R"(\d+ (Dec|Jan))", "16 Dec"},
        {"a year: months, the year in January",
         365 * kDay,
         {TimeUnit::Month, 2},
         R"(Mar|May|Jul|Sep|Nov|2027)",
         "2027"},
        {"ten years: years", 3652 * kDay, {TimeUnit::Year, 1}, R"(20\d\d)", "2027"},
    };
    for (const Case& c : cases) {
        const TimeSpan span{start, start + c.seconds};
        EXPECT_EQ(ChooseTimeStep(span, 10), c.step) << c.name;
        const auto ticks = TimeTicks(span, 10);
        ASSERT_FALSE(ticks.empty()) << c.name;
        // About ten ticks are asked for; at most 11 and at least 4 are accepted.
        EXPECT_LE(ticks.size(), 11u) << c.name;
        EXPECT_GE(ticks.size(), 4u) << c.name;
        EXPECT_EQ(ticks.front().label, c.firstLabel) << c.name;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            // Every tick lies in the span and the times strictly increase.
            EXPECT_TRUE(span.contains(ticks[i].time)) << c.name;
            EXPECT_TRUE(std::regex_match(ticks[i].label, std::regex(c.labelForm)))
                << c.name << ": " << ticks[i].label;
            if (i > 0) {
                EXPECT_GT(ticks[i].time, ticks[i - 1].time) << c.name;
            }
        }
    }
}

TEST(HistoryTimeAxis, TicksFallOnTheCalendar) {
    // A day step of five: 1, 6, ..., 26 of each month, never the 31st right before the 1st.
    const auto days = TimeTicks({1796083200, 1796083200 + 62 * kDay}, 14);  // from 2026-12-01
    std::vector<std::string> labels;
    for (const auto& t : days) labels.push_back(t.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"1 Dec", "6 Dec", "11 Dec", "16 Dec", "21 Dec",
                                                "26 Dec", "1 Jan", "6 Jan", "11 Jan", "16 Jan",
                                                "21 Jan", "26 Jan", "1 Feb"}));
    // Months begin at midnight of the first, whatever their length.
    const auto months = TimeTicks({1796083200, 1796083200 + 100 * kDay}, 5);
    // Month ticks fall on midnight of the 1st, 31 days apart for December and January.
    ASSERT_GE(months.size(), 3u);
    EXPECT_EQ(months[0].time, 1796083200);              // 2026-12-01
    EXPECT_EQ(months[1].time, 1796083200 + 31 * kDay);  // 2027-01-01
    EXPECT_EQ(months[2].time, 1796083200 + 62 * kDay);  // 2027-02-01
    // January carries the year as its label, other months their name.
    EXPECT_EQ(months[1].label, "2027");
    EXPECT_EQ(months[2].label, "Feb");
}

TEST(HistoryTimeAxis, TitleGivesTheLabelsTheirDate) {
    // Whole-minute ends print as HH:MM; ends 5 s past a minute print their seconds.
    EXPECT_EQ(TimeAxisTitle({kNow, kNow + kDay}), "UTC, 2026-12-13 00:00 to 2026-12-14 00:00");
    EXPECT_EQ(TimeAxisTitle({kNow + 5, kNow + 65}),
              "UTC, 2026-12-13 00:00:05 to 2026-12-13 00:01:05");
}
