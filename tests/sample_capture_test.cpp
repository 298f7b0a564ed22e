#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/KissReader.h"
#include "support/Frames.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

const std::string kSamples = std::string(PLOVANTIS_SOURCE_DIR) + "/samples/";

struct ExpectedBeacon {
    int number = 0;
    std::string time;
    ChannelValues values{};
};

struct ValuesFile {
    int beacons = -1;
    int extended = -1;
    std::vector<ExpectedBeacon> rows;
};

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
    return fields;
}

ValuesFile ReadValuesFile(const std::string& path) {
    ValuesFile file;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# beacons=", 0) == 0) {
            std::sscanf(line.c_str(), "# beacons=%d extended=%d", &file.beacons, &file.extended);
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        const auto fields = SplitFields(line);
        EXPECT_EQ(fields.size(), 2u + kChannelCount) << line;
        if (fields.size() != 2u + kChannelCount) continue;
        ExpectedBeacon row;
        row.number = std::atoi(fields[0].c_str());
        row.time = fields[1];
        for (std::size_t k = 0; k < row.values.size(); ++k) {
            row.values[k] = std::strtod(fields[k + 2].c_str(), nullptr);
        }
        file.rows.push_back(row);
    }
    return file;
}

TEST(SampleCapture, DecodesToTheGeneratedValues) {
    const ValuesFile expected = ReadValuesFile(kSamples + "sample-pass.values.csv");
    ASSERT_EQ(expected.beacons, 120);
    ASSERT_EQ(expected.rows.size(), 120u);

    Module1 m;
    RecordingListener listener;
    StartLoad(m);
    ReadKissFile(m, kSamples + "sample-pass.kss", listener);

    ASSERT_EQ(m.BeaconCount.asNumber(), expected.beacons);
    EXPECT_EQ(m.ExtendedBeaconCount, expected.extended);
    EXPECT_EQ(listener.hexLog.size(), 120u);
    for (const ExpectedBeacon& row : expected.rows) {
        const BeaconRecord* slot = m.Beacons.slot(row.number);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->Time, row.time) << "beacon " << row.number;
        EXPECT_EQ(slot->Value, row.values) << "beacon " << row.number;
    }
    EXPECT_EQ(expected.rows.front().time, "2026-12-12 20:00:00");
}

TEST(SampleCapture, ExercisesBothEscapes) {
    const std::string bytes = ReadFileBytes(kSamples + "sample-pass.kss");
    EXPECT_NE(bytes.find("\xDB\xDC"), std::string::npos);
    EXPECT_NE(bytes.find("\xDB\xDD"), std::string::npos);
}

}  // namespace
