/*
 * Turns range choices, zoom and pan gestures into time spans, and lays calendar-aligned ticks on a
 * UTC axis. Spans from zooming, panning, the "last N" ranges and the margins pass through
 * KeepWithinTime, so later date conversions see times between the year 1 and the year 9999. Dates
 * come from UnixTimeToDate and go back to seconds through DaysFromCivil. ChooseTimeStep walks a
 * fixed ladder of step lengths from finest to coarsest, and TimeTicks then steps through the
 * calendar in that unit, stopping at kTickLimit. Parsing and formatting of UTC text use the same
 * civil-date helpers.
 */
#include "archive/HistoryTime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "decoding/ViewText.h"

namespace plovantis {

namespace {

constexpr double kDay = 86400.0;
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at the end of the counted year.
    y -= m <= 2 ? 1 : 0;
    // Floor division for negative years: plain / truncates toward zero, so subtracting 399 first
    // makes y = -1 give era -1 rather than 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day within the March-based year: for m = 3, d = 1 this gives (153*0+2)/5 + 0 = 0, and for m
    // = 1, shifted by 9, it gives (153*10+2)/5 = 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, because kDays is indexed with m - 1 and no other check is made.
    return m == 2 && IsLeapYear(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

std::string Format(const char* pattern, int a, int b = 0, int c = 0) {
    char text[32];
    // Up to three ints fill the pattern, and snprintf cuts the result to 31 characters, which is
    // more than the date and time patterns used here need.
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string DayMonth(const CivilDateTime& t) {
    // For day 13 of month 12 this gives "13 Dec".
    return std::to_string(t.day) + " " + kMonthNames[static_cast<std::size_t>(t.month - 1)];
}

// Keeps a span of the same width within the years a date can hold.
TimeSpan KeepWithinTime(TimeSpan s) {
    // The width is capped at the whole allowed range, so a span wider than that becomes exactly
    // that range.
    const double width = std::min(s.width(), kHistoryLatestTime - kHistoryEarliestTime);
    // The span is shifted rather than clipped, which keeps its width. A span starting 100 seconds
    // before the earliest time now starts at that time and ends 100 seconds later than it did.
    if (s.from < kHistoryEarliestTime) s = {kHistoryEarliestTime, kHistoryEarliestTime + width};
    if (s.to > kHistoryLatestTime) s = {kHistoryLatestTime - width, kHistoryLatestTime};
    return s;
}

TimeSpan WithMargin(TimeSpan s) {
    // The margin is a twentieth of the width on each side, but at least 30 seconds. A 600-second
    // pass gets 30 seconds, and a 3600-second one gets 180.
    const double margin = std::max(30.0, s.width() / 20.0);
    return KeepWithinTime({s.from - margin, s.to + margin});
}

// The first second of the year that holds the time.
double YearStartOf(double seconds) {
    const auto date = UnixTimeToDate(seconds);
    // A time that UnixTimeToDate cannot convert is returned unchanged, so the year limit then has
    // no effect on it.
    if (!date) return seconds;
    return static_cast<double>(DaysFromCivil(date->year, 1, 1)) * kDay;
}

// The margin of WithMargin, though not into the year before the first beacon's or after the
// last one's: an archive that starts in January would otherwise be shown from December of the
// year before, its axis and caption naming a year it holds nothing of.
TimeSpan WithMarginWithinYears(TimeSpan s) {
    TimeSpan m = WithMargin(s);
    const double yearStart = YearStartOf(s.from);
    const auto last = UnixTimeToDate(s.to);
    // When the end has no date, the margined end stays as it is.
    const double nextYear =
        last ? static_cast<double>(DaysFromCivil(last->year + 1, 1, 1)) * kDay : m.to;
    m.from = std::max(m.from, yearStart);
    m.to = std::min(m.to, nextYear);
    // A lone beacon on New Year's first second still gets a span to draw.
    if (!(m.to > m.from)) m.to = m.from + 30;
    return m;
}

struct StepLength {
    TimeStep step;
    double seconds;
};

// From the finest to the coarsest; months and years by their mean length.
const std::vector<StepLength>& StepLadder() {
    // The ladder is built once, on first use, and in order, so ChooseTimeStep can stop at the
    // first rung that fits.
    static const std::vector<StepLength> ladder = [] {
        std::vector<StepLength> l;
        for (int n : {1, 2, 5, 10, 15, 30}) l.push_back({{TimeUnit::Second, n}, n * 1.0});
        for (int n : {1, 2, 5, 10, 15, 30}) l.push_back({{TimeUnit::Minute, n}, n * 60.0});
        for (int n : {1, 2, 3, 6, 12}) l.push_back({{TimeUnit::Hour, n}, n * 3600.0});
        for (int n : {1, 2, 5, 10}) l.push_back({{TimeUnit::Day, n}, n * kDay});
        for (int n : {1, 2, 3, 6}) l.push_back({{TimeUnit::Month, n}, n * 30.436875 * kDay});
        for (int n : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000}) {
            l.push_back({{TimeUnit::Year, n}, n * 365.2425 * kDay});
        }
        return l;
    }();
    return ladder;
}

std::string TickLabel(TimeUnit unit, double time) {
    const auto t = UnixTimeToDate(time);
    if (!t) return {};
    switch (unit) {
        case TimeUnit::Second:
            return Format("%02d:%02d:%02d", t->hour, t->minute, t->second);
        case TimeUnit::Minute:
        case TimeUnit::Hour:
            // On a midnight tick the date replaces "00:00", so a span of several days with hourly
            // ticks shows where each day begins.
            return t->isMidnight() ? DayMonth(*t) : Format("%02d:%02d", t->hour, t->minute);
        case TimeUnit::Day:
            return DayMonth(*t);
        case TimeUnit::Month:
            // January's tick shows the year instead of "Jan", which marks where each new year
            // starts.
            return t->month == 1 ? std::to_string(t->year)
                                 : kMonthNames[static_cast<std::size_t>(t->month - 1)];
        case TimeUnit::Year:
            return std::to_string(t->year);
    }
    return {};
}

// At most this many ticks are made, whatever the span and step.
constexpr std::size_t kTickLimit = 2000;

}  // namespace

std::string_view HistoryRangeName(HistoryRange range) {
    switch (range) {
        case HistoryRange::LastPass:
            return "Last pass";
        case HistoryRange::Last24Hours:
            return "Last 24 hours";
        case HistoryRange::Last7Days:
            return "Last 7 days";
        case HistoryRange::Last30Days:
            return "Last 30 days";
        case HistoryRange::LastYear:
            return "Last year";
        case HistoryRange::Everything:
            return "Everything";
        case HistoryRange::FromTo:
            return "From/to (UTC)";
    }
    return {};
}

std::optional<TimeSpan> SpanForRange(HistoryRange range, const RangeInputs& in) {
    const auto lastDays = [&in](double days) {
        // The span ends at the clock and reaches back the given number of days. It is kept within
        // range, so a clock far off still yields a span that can be drawn.
        return KeepWithinTime({in.now - days * kDay, in.now});
    };
    switch (range) {
        case HistoryRange::LastPass:
            if (!in.latestPass) return std::nullopt;
            return WithMargin(*in.latestPass);
        case HistoryRange::Last24Hours:
            return lastDays(1);
        case HistoryRange::Last7Days:
            return lastDays(7);
        case HistoryRange::Last30Days:
            return lastDays(30);
        case HistoryRange::LastYear:
            return lastDays(365);
        case HistoryRange::Everything:
            if (!in.extent) return std::nullopt;
            return WithMarginWithinYears(*in.extent);
        case HistoryRange::FromTo:
            // This is already a parsed span or nullopt. It gets neither a margin nor the clamp.
            return in.fromTo;
    }
    return std::nullopt;
}

TimeSpan ZoomSpan(TimeSpan span, double at, double factor) {
    // A non-finite or non-positive factor, a non-finite cursor, or a span that is empty, reversed
    // or NaN leaves the span unchanged.
    if (!std::isfinite(factor) || factor <= 0 || !std::isfinite(at) || !(span.width() > 0)) {
        return span;
    }
    at = std::clamp(at, span.from, span.to);
    // The width is clamped to the zoom limits. For example, a 10-second span zoomed by 0.1 stops
    // at 6 seconds, not 1.
    const double width = std::clamp(span.width() * factor, kMinSpanSeconds, kMaxSpanSeconds);
    // The cursor keeps its fraction of the width. Zooming [0, 100] by 0.5 at 25 gives share 0.25
    // and width 50, so the new span is [12.5, 62.5], with 25 still a quarter of the way in.
    const double share = (at - span.from) / span.width();
    const double from = at - share * width;
    return KeepWithinTime({from, from + width});
}

TimeSpan PanSpan(TimeSpan span, double seconds) {
    if (!std::isfinite(seconds)) return span;
    return KeepWithinTime({span.from + seconds, span.to + seconds});
}

std::optional<std::int64_t> ParseUtcText(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Which characters must be digits, for the longest form "YYYY-MM-DD HH:MM:SS".
    static constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";
    // Only three lengths are accepted: the date alone (10), the date without seconds (16), or the
    // full form (19). The loop below checks the text against the prefix of kForm of that length.
    if (text.size() != 10 && text.size() != 16 && text.size() != 19) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return std::nullopt;
    }
    const auto number = [text](std::size_t at, std::size_t length) {
        int n = 0;
        // The i < text.size() test makes fields past the end of the text read as 0. A 10-character
        // date is therefore midnight, and a 16-character text has second 0.
        for (std::size_t i = at; i < at + length && i < text.size(); ++i)
            n = n * 10 + (text[i] - '0');
        return n;
    };
    const int y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    const int h = number(11, 2), mi = number(14, 2), s = number(17, 2);
    // The month is checked before DaysInMonth uses it as an index. Fields cannot be negative
    // because every character was checked to be a digit. Second 60 is refused.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 ||
        s > 59) {
        return std::nullopt;
    }
    // For example, 1970-01-02 01:00 gives 86400 + 3600 = 90000.
    return DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

std::string UtcText(double seconds) {
    const auto t = UnixTimeToDate(seconds);
    if (!t) return {};
    return Format("%04d-%02d-%02d", t->year, t->month, t->day) + " " +
           Format("%02d:%02d:%02d", t->hour, t->minute, t->second);
}

std::string CompactUtcText(std::int64_t seconds) {
    const auto t = UnixTimeToDate(static_cast<double>(seconds));
    if (!t) return {};
    return Format("%04d%02d%02d", t->year, t->month, t->day) + "T" +
           Format("%02d%02d%02d", t->hour, t->minute, t->second) + "Z";
}

std::optional<TimeSpan> FromToSpan(std::string_view from, std::string_view to,
                                   std::string& reason) {
    const auto start = ParseUtcText(from);
    const auto end = ParseUtcText(to);
    if (!start || !end) {
        // Names the field that failed. When both fail, only "from" is reported.
        reason = std::string("The ") + (!start ? "from" : "to") +
                 " time does not read as YYYY-MM-DD HH:MM:SS (UTC).";
        return std::nullopt;
    }
    // Equal times are refused too, so a span returned here always has a positive width.
    if (*end <= *start) {
        reason = "The to time must come after the from time.";
        return std::nullopt;
    }
    return TimeSpan{static_cast<double>(*start), static_cast<double>(*end)};
}

TimeStep ChooseTimeStep(TimeSpan span, int maxTicks) {
    // A maxTicks below 1 is treated as 1.
    const double ticks = std::max(1, maxTicks);
    for (const StepLength& s : StepLadder()) {
        // Picks the first rung whose number of steps fits. For 600 seconds and maxTicks 10, the
        // second rungs give 600, 300, 120, 60, 40 and 20 steps, so the search stops at 1 minute,
        // which gives 10.
        if (span.width() / s.seconds <= ticks) return s.step;
    }
    // A span too wide even for 5000-year steps still gets the coarsest step, and kTickLimit then
    // bounds the number of ticks.
    return StepLadder().back().step;
}

std::vector<TimeTick> TimeTicks(TimeSpan span, int maxTicks) {
    std::vector<TimeTick> ticks;
    // The span is clamped first, so the conversion of span.from and the loops below stay within
    // the years 1 to 9999.
    span = KeepWithinTime(span);
    if (!(span.width() > 0)) return ticks;
    const TimeStep step = ChooseTimeStep(span, maxTicks);
    const auto push = [&](double t) {
        // The loops can produce times just outside the span, because the Day and Month loops start
        // before span.from. This drops those times.
        if (t >= span.from && t <= span.to) ticks.push_back({t, TickLabel(step.unit, t)});
    };
    const auto first = UnixTimeToDate(span.from);
    if (!first) return ticks;
    switch (step.unit) {
        case TimeUnit::Second:
        case TimeUnit::Minute:
        case TimeUnit::Hour: {
            // These steps divide a day, so multiples of them fall on midnight too.
            const double unit = step.unit == TimeUnit::Second   ? 1.0
                                : step.unit == TimeUnit::Minute ? 60.0
                                                                : 3600.0;
            const double length = unit * step.count;
            // Starts at the first multiple of the step, counted from the epoch, at or after
            // span.from. With 15-minute steps and from = 1000, this is ceil(1000/900)*900 = 1800.
            for (double t = std::ceil(span.from / length) * length;
                 t <= span.to && ticks.size() < kTickLimit; t += length) {
                push(t);
            }
            break;
        }
        case TimeUnit::Day: {
            // Days of the month 1, 1 + n, 1 + 2n, ...; the last of a month is left out when the
            // next month's first day follows too closely.
            for (auto day = static_cast<std::int64_t>(std::floor(span.from / kDay));
                 day * kDay <= span.to && ticks.size() < kTickLimit; ++day) {
                const auto t = UnixTimeToDate(static_cast<double>(day) * kDay);
                // Keeps days 1, 1+n and so on of each month. With n = 5, those are days 1, 6, 11,
                // 16, 21, 26 and 31.
                if (!t || (t->day - 1) % step.count != 0) continue;
                // Drops a tick that falls too near the next month's first day. With n = 5 in a
                // 31-day month, day 31 leaves 1 day, which is less than 2.5, so it goes. Day 26
                // leaves 6 days, so it stays.
                if (t->day > 1 && DaysInMonth(t->year, t->month) - t->day + 1 < step.count / 2.0) {
                    continue;
                }
                push(static_cast<double>(day) * kDay);
            }
            break;
        }
        case TimeUnit::Month: {
            // Starts at the first of span.from's month, which may lie before the span; push
            // discards that tick.
            int y = first->year, m = first->month;
            for (;;) {
                const double t = static_cast<double>(DaysFromCivil(y, m, 1)) * kDay;
                if (t > span.to || ticks.size() >= kTickLimit) break;
                // Keeps months 1, 1+n and so on. With n = 3, these are January, April, July and
                // October.
                if ((m - 1) % step.count == 0) push(t);
                if (++m > 12) {
                    m = 1;
                    ++y;
                }
            }
            break;
        }
        case TimeUnit::Year: {
            // Stops after 9999, the last year that KeepWithinTime allows.
            for (int y = first->year; y <= 9999 && ticks.size() < kTickLimit; ++y) {
                const double t = static_cast<double>(DaysFromCivil(y, 1, 1)) * kDay;
                if (t > span.to) break;
                // Keeps only years divisible by the count. With 10-year steps, 2020 and 2030 get
                // ticks but 2025 does not.
                if (y % step.count == 0) push(t);
            }
            break;
        }
    }
    return ticks;
}

std::string TimeAxisTitle(TimeSpan span) {
    // Under ten minutes the times keep their seconds. Otherwise substr(0, 16) cuts "YYYY-MM-DD
    // HH:MM:SS" down to minutes.
    const bool seconds = span.width() < 600;
    const auto text = [seconds](double t) {
        std::string s = UtcText(t);
        return seconds ? s : s.substr(0, 16);
    };
    return "UTC, " + text(span.from) + " to " + text(span.to);
}

}  // namespace plovantis
