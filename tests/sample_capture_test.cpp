/*
 * Checks that the bundled sample pass decodes to the values recorded beside it. The capture read
 * by ReadKissFile into a Module1 must fill each beacon slot with the time and values from the
 * values file. The same pass, exported as SatNOGS CSV by two stations, must give the same beacons,
 * CSV export and hex log. Each Module1 is prepared by StartLoad before a reader fills it, and a
 * RecordingListener collects what the reader reports.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/KissReader.h"
#include "input/LoadCaptures.h"
#include "input/SatnogsReader.h"
#include "output/Exports.h"
#include "support/Frames.h"
#include "support/SampleValues.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

TEST(SampleCapture, DecodesToTheGeneratedValues) {
    const ValuesFile expected = ReadValuesFile(SamplePath("sample-pass.values.csv"));
    EXPECT_TRUE(expected.badLines.empty());
    ASSERT_EQ(expected.beacons, 120);
    // With 120 beacons and 120 rows, each beacon number has one row, so the loop below checks
    // every slot.
    ASSERT_EQ(expected.rows.size(), 120u);

    Module1 m;
    RecordingListener listener;
    StartLoad(m);
    ReadKissFile(m, SamplePath("sample-pass.kss"), listener);

    ASSERT_EQ(m.BeaconCount.asNumber(), expected.beacons);
    EXPECT_EQ(m.ExtendedBeaconCount, expected.extended);
    EXPECT_EQ(listener.hexLog.size(), 120u);
    for (const ExpectedBeacon& row : expected.rows) {
        // slot gives null for a number the reader never filled, and the ASSERT stops there before
        // any dereference.
        const BeaconRecord* slot = m.Beacons.slot(row.number);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->Time, row.time) << "beacon " << row.number;
        EXPECT_EQ(slot->Value, row.values) << "beacon " << row.number;
    }
    // Pins the first row's time so that the values file and the decoded times cannot drift
    // together unnoticed.
    EXPECT_EQ(expected.rows.front().time, "2026-12-12 20:00:00");
}

// The same pass as two stations' SatNOGS export: the same beacons, times and hex log as the
// capture; the 72 frames that both stations heard are the duplicates.
TEST(SampleExport, DecodesAsTheCaptureDoes) {
    Module1 kiss;
    RecordingListener kissListener;
    StartLoad(kiss);
    ReadKissFile(kiss, SamplePath("sample-pass.kss"), kissListener);

    Module1 m;
    RecordingListener listener;
    StartLoad(m);
    SatnogsLoad load;
    LoadSteps steps;
    steps.read = load.reader();
    // An empty list from LoadCaptures means the file loaded without problems. The reader comes
    // from the SatnogsLoad so that load's duplicate and unreadable counters see this file.
    EXPECT_TRUE(LoadCaptures(m, {SamplePath("sample-pass-satnogs.csv")}, listener, steps).empty());

    EXPECT_EQ(m.BeaconCount.asNumber(), 120);
    EXPECT_EQ(m.ExtendedBeaconCount, kiss.ExtendedBeaconCount);
    EXPECT_EQ(load.fileDuplicates(), 72u);
    EXPECT_EQ(load.loadUnreadable().count, 0u);
    // Comparing the whole CSV export of both modules checks every slot's time and values at once.
    EXPECT_EQ(BuildCsv(m.Beacons, 120, ChannelCaptions(), '.'),
              BuildCsv(kiss.Beacons, 120, ChannelCaptions(), '.'));
    EXPECT_EQ(listener.hexLog, kissListener.hexLog);
    EXPECT_EQ(listener.callSigns, std::vector<std::string>{"QZ4TW"});
}

TEST(SampleCapture, ExercisesBothEscapes) {
    const std::string bytes = ReadFileBytes(SamplePath("sample-pass.kss"));
    // Each of the two byte pairs must occur in the capture, so the decoding test above passes only
    // if the reader handles both.
    EXPECT_NE(bytes.find("\xDB\xDC"), std::string::npos);
    EXPECT_NE(bytes.find("\xDB\xDD"), std::string::npos);
}

}  // namespace
