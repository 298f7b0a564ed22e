#pragma once
// The history window's time: which span a range choice means, zooming and panning a span, the
// ticks and labels of a UTC time axis for spans from seconds to decades, and UTC texts.
// In:  the range choice, the clock, the archive's first and last beacon, the latest pass, the
//      operator's from/to texts; a span, the cursor's time and a zoom factor or a shift.
// Out: spans (archive/HistoryReduce.h) and tick lists with their labels. No Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/HistoryReduce.h"

namespace plovantis {

// The ranges the window offers, in the order of its choice box.
enum class HistoryRange {
    LastPass,
    Last24Hours,
    Last7Days,
    Last30Days,
    LastYear,
    Everything,
    FromTo
};
inline constexpr int kHistoryRangeCount = 7;
// The choice box's texts, by HistoryRange.
std::string_view HistoryRangeName(HistoryRange range);

// Zoom stops at a minute's tenth and at a century: closer than a second per pixel shows nothing
// more, and no archive is older.
inline constexpr double kMinSpanSeconds = 6.0;
inline constexpr double kMaxSpanSeconds = 100.0 * 365.25 * 86400.0;
// Spans stay between the year 1 and the year 9999, the dates a label can show: an archive may
// hold receptions from before 1970 (a receiver whose clock was never set).
inline constexpr double kHistoryEarliestTime = -62135596800.0;  // 0001-01-01 00:00:00
inline constexpr double kHistoryLatestTime = 253402300799.0;

struct RangeInputs {
    double now = 0;                      // the clock, UTC seconds
    std::optional<TimeSpan> extent;      // first and last beacon time of the archive
    std::optional<TimeSpan> latestPass;  // start and end of the pass "Last pass" means
    std::optional<TimeSpan> fromTo;      // the operator's from/to fields, when they read
};

// The span a range choice shows; nullopt when it has none (no pass yet, an empty archive,
// from/to not filled in). "Last pass" and "Everything" get a margin of a twentieth on each side
// (at least 30 seconds), so their first and last beacons are not on the plot's border; the
// "last N" ranges end at the clock.
std::optional<TimeSpan> SpanForRange(HistoryRange range, const RangeInputs& in);

// A span zoomed by factor (below 1 zooms in) around time `at`, which keeps its place on the
// plot; the width stays within kMinSpanSeconds and kMaxSpanSeconds and the span within
// kHistoryEarliestTime and kHistoryLatestTime.
TimeSpan ZoomSpan(TimeSpan span, double at, double factor);
// A span moved by seconds (negative: earlier), kept within kHistoryEarliestTime and
// kHistoryLatestTime.
TimeSpan PanSpan(TimeSpan span, double seconds);

// "YYYY-MM-DD HH:MM:SS" (the seconds may be left out, or the whole time: midnight) as UTC
// seconds; nullopt for anything else or a date that does not exist.
std::optional<std::int64_t> ParseUtcText(std::string_view text);
// "YYYY-MM-DD HH:MM:SS" of whole seconds (fractions dropped).
std::string UtcText(double seconds);
// The from/to fields as a span; nullopt and the reason when they do not make one.
std::optional<TimeSpan> FromToSpan(std::string_view from, std::string_view to, std::string& reason);
// "20261213T081500Z", for file names.
std::string CompactUtcText(std::int64_t seconds);

// --- the time axis ---

enum class TimeUnit { Second, Minute, Hour, Day, Month, Year };
struct TimeStep {
    TimeUnit unit = TimeUnit::Second;
    int count = 1;
    friend bool operator==(const TimeStep&, const TimeStep&) = default;
};
struct TimeTick {
    double time = 0;
    std::string label;
};

// The finest calendar step that puts at most maxTicks ticks on the span: seconds, minutes or
// hours within a day, days within a month or two, months within a few years, years beyond.
TimeStep ChooseTimeStep(TimeSpan span, int maxTicks);
// Ticks on whole steps of the calendar (midnights, first days of months, new years), labelled
// for the step: "HH:MM:SS" for seconds, "HH:MM" for minutes and hours (the date "13 Dec" at
// midnight), "13 Dec" for days, "Dec" for months ("2027" in January), "2027" for years.
std::vector<TimeTick> TimeTicks(TimeSpan span, int maxTicks);
// The axis title that gives the labels their context: "UTC, 2026-12-13 08:00 to 2026-12-14
// 08:00"; seconds shown when the span is shorter than ten minutes.
std::string TimeAxisTitle(TimeSpan span);

}  // namespace plovantis
