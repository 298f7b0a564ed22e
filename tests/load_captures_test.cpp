// The one load loop: a stop asked for ends the read between blocks and skips the files after.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "input/BatchLoad.h"
#include "input/LoadCaptures.h"
#include "support/Frames.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

TEST(LoadCaptures, StopEndsTheReadBetweenBlocksAndSkipsTheFilesAfter) {
    TempDir dir;
    std::mt19937 rng(11);
    CaptureBuilder block;
    for (int n = 0; n < 1000; ++n) block.add(MakeBeaconFrame(RandomChannelValues(rng)));
    {
        // 30 000 beacons, about 2.8 MB: three blocks of the reader.
        std::ofstream big(dir.file("a.kss"), std::ios::binary);
        for (int n = 0; n < 30; ++n) {
            big.write(reinterpret_cast<const char*>(block.bytes().data()),
                      static_cast<std::streamsize>(block.bytes().size()));
        }
    }
    ASSERT_TRUE(block.writeTo(dir.file("b.kss")));
    const std::vector<std::string> files = {dir.file("a.kss"), dir.file("b.kss")};

    struct Case {
        const char* name;
        std::int64_t stopAfter;  // beacons streamed before the stop is asked for; -1: never
        std::vector<std::string> started;
        std::int64_t fewest, most;  // beacons read
    };
    const Case cases[] = {
        {"no stop", -1, files, 31000, 31000},
        {"stop before anything", 0, {}, 0, 0},
        // Whatever the first block held, and not a beacon more.
        {"stop within the first block", 1, {files[0]}, 1, 29999},
    };
    for (const Case& c : cases) {
        Module1 m;
        NullListener listener;
        StartLoad(m);
        std::int64_t beacons = 0;
        const BeaconStream stream = [&](const BeaconRecord&) { ++beacons; };
        std::vector<std::string> started;
        LoadSteps steps;
        steps.stream = &stream;
        steps.beforeRead = [&](const std::string& path) { started.push_back(path); };
        steps.stopRequested = [&] { return c.stopAfter >= 0 && beacons >= c.stopAfter; };
        EXPECT_TRUE(LoadCaptures(m, files, listener, steps).empty()) << c.name;
        EXPECT_EQ(started, c.started) << c.name;
        EXPECT_GE(beacons, c.fewest) << c.name;
        EXPECT_LE(beacons, c.most) << c.name;
    }
}
