// The archive's beacons as InfluxDB's line protocol: each channel's type kept whatever its
// value, the names escaped, and the point times of one second's beacons.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "archive/Archive.h"
#include "archive/InfluxProgress.h"
#include "decoding/Channels.h"
#include "network/InfluxLine.h"
#include "support/Frames.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

int ChannelNamed(std::string_view caption) {
    for (int k = 0; k < kChannelCount; ++k) {
        if (kChannels[k].caption == caption) return k;
    }
    return -1;
}

// The fields of a line, by their escaped key.
std::map<std::string, std::string> Fields(const std::string& line) {
    // measurement[,tags] fields time: the blanks that separate are the unescaped ones.
    std::vector<std::size_t> blanks;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == ' ') {
            blanks.push_back(i);
        }
    }
    std::map<std::string, std::string> fields;
    if (blanks.size() != 2) return fields;
    const std::string set = line.substr(blanks[0] + 1, blanks[1] - blanks[0] - 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= set.size(); ++i) {
        if (i < set.size() && set[i] == '\\') {
            ++i;
            continue;
        }
        if (i == set.size() || set[i] == ',') {
            const std::string field = set.substr(start, i - start);
            const std::size_t equals = field.rfind('=');
            fields[field.substr(0, equals)] = field.substr(equals + 1);
            start = i + 1;
        }
    }
    return fields;
}

std::string Line(const ChannelValues& values, std::string_view station = "DL0ABC",
                 std::int64_t timeMs = 1797105600000) {
    const InfluxLineFormatter formatter("99999");
    std::string line;
    formatter.append(line, MakeBeaconFrame(values), station, timeMs);
    return line;
}

struct FieldCase {
    const char* caption;
    double value;
    const char* field;  // as the line writes it
};

// The type is the channel's: whole values of a /1000 channel stay floats, flags and counters
// stay integers, negatives keep their sign.
const FieldCase kFieldCases[] = {
    {"Solar 1 Volt", 4.0, "4.0"},
    {"Solar 1 Volt", 0.0, "0.0"},
    {"Solar 1 Volt", 4.123, "4.123"},
    {"Battery Volt", -1.5, "-1.5"},
    {"UHF Voltage", 0.001, "0.001"},
    {"Battery Curr", -250, "-250i"},
    {"Solar 1 Curr", 311, "311i"},
    {"Heater 1 ON", 1, "1i"},
    {"Charge Volt", 0, "0i"},
    {"UHF PA Temp", -12, "-12i"},
    {"Uptime", 2147483647, "2147483647i"},
    {"last TLM Time", 1797105598, "1797105598i"},
};

TEST(InfluxLine, EachChannelKeepsItsType) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.caption + std::string(" = ") + std::to_string(c.value));
        ChannelValues values{};
        values[static_cast<std::size_t>(ChannelNamed(c.caption))] = c.value;
        std::string key(c.caption);
        std::string escaped;
        for (const char ch : key) escaped += ch == ' ' ? std::string("\\ ") : std::string(1, ch);
        EXPECT_EQ(Fields(Line(values))[escaped], c.field) << Line(values);
    }
}

TEST(InfluxLine, TheNamedChannelsUnderTheCsvColumnNamesWithoutTheReservedOnes) {
    const std::string line = Line(ChannelValues{});
    EXPECT_EQ(line.rfind("99999,station=DL0ABC Solar\\ 1\\ Volt=0.0,", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 15), " 1797105600000\n");
    const auto fields = Fields(line);
    EXPECT_EQ(fields.size(), 49u);
    EXPECT_EQ(fields.count("reserved"), 0u);
}

struct EscapeCase {
    const char* station;
    const char* tag;  // as the line writes it
};

const EscapeCase kEscapeCases[] = {
    {"DL0ABC", "station=DL0ABC"},
    {"Mt Kent, QLD", "station=Mt\\ Kent\\,\\ QLD"},
    {"a=b", "station=a\\=b"},
    {"line\nend", "station=line\\ end"},  // a line end would end the point
    {"back\\slash", "station=back/slash"},
};

TEST(InfluxLine, StationNamesAreEscaped) {
    for (const EscapeCase& c : kEscapeCases) {
        SCOPED_TRACE(c.station);
        const std::string line = Line(ChannelValues{}, c.station);
        EXPECT_EQ(line.find(std::string("99999,") + c.tag + " "), 0u) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
    // No empty tag value: InfluxDB refuses it.
    EXPECT_EQ(Line(ChannelValues{}, "").rfind("99999 Solar", 0), 0u);
    EXPECT_EQ(EscapeInfluxMeasurement("my sat,1"), "my\\ sat\\,1");
}

// Beacons of one second lie 1 ms apart, in their order of archiving; a frame without a time
// and one past the 1000th of its second have none.
TEST(InfluxLine, PointTimesOfOneSecondLieOneMillisecondApart) {
    const std::int64_t second = 1797105600;
    EXPECT_EQ(InfluxPointTimeMs(FrameIdOf(second, 0)), second * 1000);
    EXPECT_EQ(InfluxPointTimeMs(FrameIdOf(second, 1)), second * 1000 + 1);
    EXPECT_EQ(InfluxPointTimeMs(FrameIdOf(second, 2)), second * 1000 + 2);
    EXPECT_EQ(InfluxPointTimeMs(FrameIdOf(second + 1, 0)), (second + 1) * 1000);
    EXPECT_EQ(InfluxPointTimeMs(FrameIdOf(second, 999)), second * 1000 + 999);
    EXPECT_EQ(InfluxPointTimeMs(FrameIdOf(second, 1000)), std::nullopt);
    EXPECT_EQ(InfluxPointTimeMs(1), std::nullopt);          // the first frame without a time
    EXPECT_EQ(InfluxPointTimeMs(FrameIdOf(-1, 0)), -1000);  // before 1970 too
}

}  // namespace
