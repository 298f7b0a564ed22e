#pragma once
// Pure texts of the beacon view and the chart: number text, on-board date-times, the chart's
// time-of-day labels and its label spacing. The window formats through these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plovantis {

// Rounded to 15 significant digits, plain decimal notation, no trailing zeros or separator,
// no thousands separator, "-" for negative values.
std::string NumberText(double value, char decimalPoint = '.');
// The same text appended to out, without a string of its own (the exports write millions).
void AppendNumberText(std::string& out, double value, char decimalPoint = '.');

// The longest text WriteShortNumberText writes: a sign, 11 + 3 digits and a decimal point.
inline constexpr std::size_t kShortNumberTextMax = 24;
// The number text of a value that is a whole number or whole thousandths below 10^14 in
// magnitude, written at out (at most kShortNumberTextMax characters); returns its end, or
// nullptr for any other value, whose text AppendNumberText builds.
char* WriteShortNumberText(char* out, double value, char decimalPoint = '.');

// "True" when the stored value is not 0.
std::string_view FlagText(double value);

struct CivilDateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool isMidnight() const { return hour == 0 && minute == 0 && second == 0; }
    friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// Seconds after 1970-01-01 00:00:00, no time zone; nullopt when it gives no date-time
// (not finite, or outside years 1 to 9999).
std::optional<CivilDateTime> UnixTimeToDate(double seconds);

// Characters 12 to 19 of a reception time: its time of day.
std::string TimeOfDayLabel(std::string_view time);

// Every N-th category gets a label above 100 beacons; 0 means the chart chooses itself.
int ChartLabelSpacing(int beaconCount);

}  // namespace plovantis
