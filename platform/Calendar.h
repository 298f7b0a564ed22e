#pragma once
// The proleptic Gregorian calendar on a count of days since 1970-01-01 (the Unix epoch).
// In:  a day number (negative before 1970). Out: its year, month and day; and back.

#include <cstdint>

namespace plovantis {

struct CivilDate {
    std::int64_t year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
};

// a / b rounded towards minus infinity (b > 0).
std::int64_t FloorDiv(std::int64_t a, std::int64_t b);

// The date of a day number, by 400-year eras from 0000-03-01.
CivilDate CivilFromDays(std::int64_t days);

}  // namespace plovantis
