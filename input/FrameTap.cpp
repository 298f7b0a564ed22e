/*
 * Turns a date and time, given as text or as a 14-digit number, into UTC seconds since 1970, and
 * names a source by its absolute path. Both parsers split out year, month, day, hour, minute and
 * second and hand them to one check that rejects impossible dates before counting days.
 */
#include "input/FrameTap.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Utf8Path.h"

namespace plovantis {

namespace {

std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count as months of the year before, so a leap day ends the shifted
    // year.
    y -= m <= 2 ? 1 : 0;
    // Subtracting 399 makes the division round down for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    // Days since March 1: March 1 gives (0+2)/5+0 = 0.
    const std::int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 1970-01-01 gives era 4 and dayOfEra 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

bool IsLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::optional<std::int64_t> UtcSecondsOf(std::int64_t year, std::int64_t month, std::int64_t day,
                                         std::int64_t hour, std::int64_t minute,
                                         std::int64_t second) {
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    const std::int64_t monthDays =
        kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > monthDays || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

std::optional<std::int64_t> UtcSecondsOfText(std::string_view text) {
    constexpr std::string_view kPattern = "DDDD-DD-DD DD:DD:DD";
    // Characters after the first 19 are ignored.
    if (text.size() < kPattern.size()) return std::nullopt;
    std::int64_t fields[6] = {};
    int field = 0;
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        const char c = text[i];
        if (kPattern[i] == 'D') {
            if (c < '0' || c > '9') return std::nullopt;
            fields[field] = fields[field] * 10 + (c - '0');
        } else {
            if (c != kPattern[i]) return std::nullopt;
            // Each separator moves on to the next field.
            ++field;
        }
    }
    return UtcSecondsOf(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
}

std::optional<std::int64_t> UtcSecondsOfDigits(std::uint64_t digits) {
    const auto take = [&digits](std::uint64_t width) {
        // Digits are taken from the right: 20240229123456 gives second 56 and year 2024.
        const auto value = static_cast<std::int64_t>(digits % width);
        digits /= width;
        return value;
    };
    const std::int64_t second = take(100);
    const std::int64_t minute = take(100);
    const std::int64_t hour = take(100);
    const std::int64_t day = take(100);
    const std::int64_t month = take(100);
    const std::int64_t year = take(10000);
    // Digits left over mean more than 14 digits.
    if (digits != 0) return std::nullopt;
    return UtcSecondsOf(year, month, day, hour, minute, second);
}

std::string AbsoluteSourcePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(path), ec);
    // On failure the path is named as it was given.
    if (ec) return path;
    return Utf8FromPath(absolute.lexically_normal());
}

}  // namespace plovantis
