/*
 * Turns a signed day count since 1970-01-01 into a year, month and day, working in whole 400-year
 * eras so that every era has one length and days before 1970 still divide correctly.
 */
#include "platform/Calendar.h"

namespace plovantis {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    // C++ division truncates towards zero, so one is taken off when the remainder is nonzero and
    // the signs differ: -7 / 2 gives -3, then -4.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

CivilDate CivilFromDays(std::int64_t days) {
    // Day 0 traced through: z 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306,
    // monthFromMarch 10, so day 1, month 1, year 369 + 1600 + 1 = 1970.
    const std::int64_t z = days + 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    date.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

}  // namespace plovantis
