/*
 * Checks the decoding view's text helpers against fixed cases: how numbers are printed, how Unix
 * seconds become a calendar date and time, and how chart time labels and label spacing are
 * derived. A seeded random run checks numbers to the thousandth for exact round trips.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "decoding/ViewText.h"

using namespace plovantis;

TEST(NumberText, FormatsAsTheGridShowsIt) {
    struct Case {
        double value;
        char point;
        const char* text;
    };
    // The expected texts show negative zero printed as "0" and no exponent form. Results are
    // limited to 15 significant digits: 0.1 + 0.2 prints as "0.3", 2/3 as fifteen sixes and a
    // seven, and 123456789012345678 as 123456789012346 followed by zeros.
    const Case cases[] = {
        {3, '.', "3"},
        {1.25, '.', "1.25"},
        {1.25, ',', "1,25"},
        {4.123, '.', "4.123"},
        {65.535, '.', "65.535"},
        {-0.001, '.', "-0.001"},
        {-32.768, '.', "-32.768"},
        {-32768, '.', "-32768"},
        {2147483647, '.', "2147483647"},
        {0, '.', "0"},
        {-0.0, '.', "0"},
        {0.1 + 0.2, '.', "0.3"},
        {123456789012345678.0, '.', "123456789012346000"},
        {-2147483648.0, '.', "-2147483648"},
        {0.5, ',', "0,5"},
        {-0.25, '.', "-0.25"},
        {1e-4, '.', "0.0001"},
        {2.0 / 3.0, '.', "0.666666666666667"},
        {99999999999.999, '.', "99999999999.999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberText(c.value, c.point), c.text) << c.value;
    }
}

TEST(UnixTimeToDate, CountsSecondsWithoutTimeZone) {
    struct Case {
        double seconds;
        CivilDateTime expected;
    };
    // 951782400 lands on a leap day, and 2147483647 is the largest signed 32-bit count.
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {86399, {1970, 1, 1, 23, 59, 59}},
        {86400, {1970, 1, 2, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0}},
        {2147483647, {2038, 1, 19, 3, 14, 7}},
    };
    for (const auto& c : cases) {
        auto t = UnixTimeToDate(c.seconds);
        ASSERT_TRUE(t.has_value()) << c.seconds;
        EXPECT_EQ(*t, c.expected) << c.seconds;
    }
    EXPECT_TRUE(UnixTimeToDate(0)->isMidnight());
    // A count far past any representable date gives no value.
    EXPECT_FALSE(UnixTimeToDate(1e300).has_value());
}

TEST(ChartLabels, TimeOfDayIsCharactersTwelveToNineteen) {
    // The label is up to eight characters starting at index 11; a shorter text gives what is
    // there, and one that ends before index 11 gives "".
    EXPECT_EQ(TimeOfDayLabel("2026-12-12 20:01:02"), "20:01:02");
    EXPECT_EQ(TimeOfDayLabel("2026-12-12 20:0"), "20:0");
    EXPECT_EQ(TimeOfDayLabel("2026-12-12"), "");
    EXPECT_EQ(TimeOfDayLabel(""), "");
}

TEST(ChartLabels, SpacingRoundsHalfToEven) {
    // Up to 100 points gives 0; above that, the expected values equal n / 50 rounded half to even,
    // so 125 gives 2.5, which becomes 2, while 175 gives 3.5, which becomes 4.
    const std::pair<int, int> cases[] = {{0, 0},   {100, 0}, {101, 2}, {125, 2},
                                         {126, 3}, {174, 3}, {175, 4}, {225, 4},
                                         {226, 5}, {274, 5}, {275, 6}, {1000, 20}};
    for (auto [n, spacing] : cases) EXPECT_EQ(ChartLabelSpacing(n), spacing) << n;
}

TEST(NumberText, ThousandthsComeBackExactlyWithoutTrailingZeros) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<long long> thousandths(-99999999999999LL, 99999999999999LL);
    for (int i = 0; i < 20000; ++i) {
        // The first 2000 values cover every thousandth from -1.000 to 0.999; the rest are random,
        // up to about 99999999999.999 either side, with a fixed seed so failures repeat.
        const long long k = i < 2000 ? i - 1000 : thousandths(rng);
        const double value = static_cast<double>(k) / 1000.0;
        const std::string text = NumberText(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        const auto point = text.find('.');
        if (point != std::string::npos) {
            EXPECT_LE(text.size() - point - 1, 3u) << text;
            EXPECT_NE(text.back(), '0') << text;
        }
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
    }
}
