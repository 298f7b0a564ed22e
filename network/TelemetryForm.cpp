/*
 * Builds the form body of one telemetry upload, and converts between seconds since 1970 and the
 * text forms used for times. TelemetryFormBody joins fixed fields in order, each value
 * form-encoded, taking them from IsoTimestamp, HexText and DegreesText. IsoTimestamp builds on
 * TimeTextFromSeconds, and SecondsFromTimeText reads either separator form back.
 */
#include "network/TelemetryForm.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "network/Http.h"

namespace plovantis {

namespace {

// Only the last two decimal digits of value are written: 7 gives "07", 123 gives "23".
std::string TwoDigits(unsigned value) {
    return std::string{static_cast<char>('0' + value / 10 % 10),
                       static_cast<char>('0' + value % 10)};
}

// Reads count digits from at, so the caller must make sure text holds at + count characters. On a
// non-digit it clears ok and returns 0; ok is never set back, so one check after several calls
// covers them all.
int Digits(std::string_view text, std::size_t at, std::size_t count, bool& ok) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            ok = false;
            return 0;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string IsoTimestamp(std::int64_t timeMilliseconds) {
    // Rounds toward negative infinity so the milliseconds stay in 0..999: -1500 gives seconds -2
    // and millis 500, that is 1969-12-31T23:59:58.500Z.
    const std::int64_t seconds =
        timeMilliseconds >= 0 ? timeMilliseconds / 1000 : -((-timeMilliseconds + 999) / 1000);
    const auto millis = static_cast<unsigned>(timeMilliseconds - seconds * 1000);
    std::string text = TimeTextFromSeconds(seconds, true);
    // Removes the ISO form's "Z" so the milliseconds can go before it.
    text.pop_back();  // the "Z"
    text += '.';
    text += static_cast<char>('0' + millis / 100);
    text += TwoDigits(millis % 100);
    text += 'Z';
    return text;
}

std::string TimeTextFromSeconds(std::int64_t seconds, bool iso) {
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds{seconds}};
    // Flooring to days keeps times before 1970 on the right day: -1 second gives 1969-12-31 and
    // 23:59:59.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{at - day};
    const int year = static_cast<int>(date.year());
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u%c%02d:%02d:%02d%s", year,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  iso ? 'T' : ' ', static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), iso ? "Z" : "");
    return buffer;
}

std::optional<std::int64_t> SecondsFromTimeText(std::string_view text) {
    // Makes sure 19 characters are there before any index is read; characters after the 19th, such
    // as a fraction or zone, are ignored.
    if (text.size() < 19) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    bool ok = true;
    const int year = Digits(text, 0, 4, ok);
    const int month = Digits(text, 5, 2, ok);
    const int day = Digits(text, 8, 2, ok);
    const int hour = Digits(text, 11, 2, ok);
    const int minute = Digits(text, 14, 2, ok);
    const int second = Digits(text, 17, 2, ok);
    if (!ok || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year},
                              std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    // ok() refuses days a month lacks, so "2026-02-30 00:00:00" gives nothing while "2028-02-29
    // 00:00:00" is taken.
    if (!date.ok()) return std::nullopt;
    const sys_days at{date};
    return static_cast<std::int64_t>(at.time_since_epoch().count()) * 86400 + hour * 3600 +
           minute * 60 + second;
}

std::string DegreesText(double degrees, char positive, char negative) {
    char buffer[64];
    const double magnitude = std::fabs(degrees);
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, 5);
    // If to_chars fails, the text falls back to "0.00000", still with the letter; -8.955641 gives
    // "8.95564W", and -0.0 gets the positive letter.
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string("0.00000");
    text += degrees < 0 ? negative : positive;
    return text;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // The high nibble comes first: byte 0x3A gives "3A".
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

std::string TelemetryFormBody(const TelemetryUpload& upload) {
    std::string body;
    // Fields are separated by "&" and only the values are form-encoded; the names are written as
    // they stand.
    const auto field = [&body](std::string_view name, std::string_view value) {
        if (!body.empty()) body += '&';
        body += name;
        body += '=';
        body += FormEncode(value);
    };
    field("noradID", std::to_string(upload.noradId));
    field("source", upload.source);
    // The time goes in the ISO form with milliseconds and a closing "Z".
    field("timestamp", IsoTimestamp(upload.timeMilliseconds));
    field("frame", HexText(upload.frame));
    field("locator", "longLat");
    field("longitude", DegreesText(upload.longitude, 'E', 'W'));
    field("latitude", DegreesText(upload.latitude, 'N', 'S'));
    field("version", upload.version);
    return body;
}

}  // namespace plovantis
