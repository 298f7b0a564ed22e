#include "decoding/ViewText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/Calendar.h"

namespace plovantis {

namespace {
// Channel values are whole numbers or whole thousandths. For those the 15-digit rounding gives
// the thousandths exactly, so their text is written directly: the exports format millions.
char* WriteThousandthsText(char* end, double value, char decimalPoint) {
    constexpr double kLimit = 1e14;  // at most 15 significant digits
    const double scaled = value * 1000.0;
    if (!(std::fabs(scaled) < kLimit)) return nullptr;
    const long long k = std::llround(scaled);
    if (static_cast<double>(k) / 1000.0 != value) return nullptr;
    const unsigned long long magnitude =
        k < 0 ? 0ULL - static_cast<unsigned long long>(k) : static_cast<unsigned long long>(k);
    if (k < 0) *end++ = '-';
    end = std::to_chars(end, end + 20, magnitude / 1000).ptr;
    unsigned fraction = static_cast<unsigned>(magnitude % 1000);
    if (fraction != 0) {
        *end++ = decimalPoint;
        *end++ = static_cast<char>('0' + fraction / 100);
        fraction %= 100;
        if (fraction != 0) {
            *end++ = static_cast<char>('0' + fraction / 10);
            fraction %= 10;
            if (fraction != 0) *end++ = static_cast<char>('0' + fraction);
        }
    }
    return end;
}

// Any other finite value: rounded to 15 significant digits first, then those digits in plain
// notation.
void AppendGeneralText(std::string& out, double value, char decimalPoint) {
    char sci[40];
    std::snprintf(sci, sizeof sci, "%.14e", value);
    double rounded = std::strtod(sci, nullptr);
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(rounded))));
    const int decimals = exponent >= 14 ? 0 : 14 - exponent;
    std::vector<char> buf(static_cast<std::size_t>(decimals) + 330);
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, rounded);
    std::string text(buf.data());
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    for (char& c : text) {
        if (c == '.') c = decimalPoint;
    }
    out += text;
}
}  // namespace

char* WriteShortNumberText(char* out, double value, char decimalPoint) {
    if (value == 0) {
        *out = '0';
        return out + 1;
    }
    // Whole numbers below 10^11 (every channel's raw value) come out of the thousandths text as
    // their digits alone: write those at once.
    if (std::fabs(value) < 1e11) {
        const auto whole = static_cast<long long>(value);
        if (static_cast<double>(whole) == value) {
            return std::to_chars(out, out + kShortNumberTextMax, whole).ptr;
        }
    }
    if (!std::isfinite(value)) return nullptr;
    return WriteThousandthsText(out, value, decimalPoint);
}

void AppendNumberText(std::string& out, double value, char decimalPoint) {
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
        return;
    }
    char text[kShortNumberTextMax];
    if (char* end = WriteShortNumberText(text, value, decimalPoint)) {
        out.append(text, end);
        return;
    }
    AppendGeneralText(out, value, decimalPoint);
}

std::string NumberText(double value, char decimalPoint) {
    std::string text;
    AppendNumberText(text, value, decimalPoint);
    return text;
}

std::string_view FlagText(double value) {
    return value != 0 ? "True" : "False";
}

std::optional<CivilDateTime> UnixTimeToDate(double seconds) {
    // Years 1 to 9999 are the range a date-time can hold.
    constexpr double kMin = -62135596800.0;  // 0001-01-01 00:00:00
    constexpr double kMax = 253402300799.0;  // 9999-12-31 23:59:59
    if (!std::isfinite(seconds) || seconds < kMin || seconds > kMax) return std::nullopt;
    const auto whole = static_cast<std::int64_t>(std::floor(seconds));
    std::int64_t days = whole / 86400;
    std::int64_t rest = whole % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilDateTime t;
    const CivilDate date = CivilFromDays(days);
    t.year = static_cast<int>(date.year);
    t.month = date.month;
    t.day = date.day;
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

std::string TimeOfDayLabel(std::string_view time) {
    if (time.size() < 12) return {};
    return std::string(time.substr(11, 8));
}

int ChartLabelSpacing(int beaconCount) {
    if (beaconCount <= 100) return 0;
    // n / 50 rounded to the nearest whole number, a half going to the even neighbour.
    const int whole = beaconCount / 50;
    const int rest = beaconCount % 50;
    if (rest > 25 || (rest == 25 && whole % 2 == 1)) return whole + 1;
    return whole;
}

}  // namespace plovantis
