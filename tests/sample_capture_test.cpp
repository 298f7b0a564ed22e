#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/KissReader.h"
#include "support/Frames.h"
#include "support/SampleValues.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

TEST(SampleCapture, DecodesToTheGeneratedValues) {
    const ValuesFile expected = ReadValuesFile(SamplePath("sample-pass.values.csv"));
    EXPECT_TRUE(expected.badLines.empty());
    ASSERT_EQ(expected.beacons, 120);
    ASSERT_EQ(expected.rows.size(), 120u);

    Module1 m;
    RecordingListener listener;
    StartLoad(m);
    ReadKissFile(m, SamplePath("sample-pass.kss"), listener);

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
    const std::string bytes = ReadFileBytes(SamplePath("sample-pass.kss"));
    EXPECT_NE(bytes.find("\xDB\xDC"), std::string::npos);
    EXPECT_NE(bytes.find("\xDB\xDD"), std::string::npos);
}

}  // namespace
