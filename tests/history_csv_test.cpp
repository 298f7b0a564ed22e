// "Save CSV" of the history window: what is plotted, bands as min/mean/max, points as values.
#include <gtest/gtest.h>

#include "output/HistoryCsv.h"

using namespace plovantis;

TEST(HistoryCsv, RowsPerTimeWithEachChannelAsDrawn) {
    // Times with a fraction of a second print without it: 1797120000.5 becomes "2026-12-13
    // 00:00:00".
    HistorySeries bands{HistorySeries::Kind::Bands,
                        {{1797120000.5, 3.8, 3.85, 3.9, 10, 0, false},
                         {1797123600.5, 3.7, 3.75, 3.8, 12, 0, true}}};
    HistorySeries points{
        HistorySeries::Kind::Points,
        {{1797120000, 120, 120, 120, 1, 5, false}, {1797120010, 121.5, 121.5, 121.5, 1, 6, false}}};
    // A default series has no columns, so only the header is written.
    HistorySeries empty;
    struct Case {
        const char* name;
        std::vector<PlottedChannel> channels;
        char point;
        std::string csv;
    };
    // Fields are split by ';' and lines end in CRLF. A channel's header is "name (unit)", or just
    // the name when the unit is empty; a band channel takes three fields (min, mean, max), a point
    // channel one. Rows merge all channels by time in ascending order, leaving empty fields where
    // a channel has nothing at that time. The given decimal point replaces '.' in every number,
    // e.g. 3,85 in the second case.
    const Case cases[] = {
        {"bands",
         {{"Battery Volt", "V", &bands}},
         '.',
         "time;Battery Volt (V) min;Battery Volt (V) mean;Battery Volt (V) max\r\n"
         "2026-12-13 00:00:00;3.8;3.85;3.9\r\n"
         "2026-12-13 01:00:00;3.7;3.75;3.8\r\n"},
        {"points and bands side by side, empty where one has nothing",
         {{"Solar 1 Curr", "mA", &points}, {"Battery Volt", "V", &bands}},
         ',',
         "time;Solar 1 Curr (mA);Battery Volt (V) min;Battery Volt (V) mean;Battery Volt (V) "
         "max\r\n"
         "2026-12-13 00:00:00;120;3,8;3,85;3,9\r\n"
         "2026-12-13 00:00:10;121,5;;;\r\n"
         "2026-12-13 01:00:00;;3,7;3,75;3,8\r\n"},
        {"a channel without a unit and without beacons",
         {{"PSS Resets", "", &empty}},
         '.',
         "time;PSS Resets\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildHistoryCsv(c.channels, c.point), c.csv) << c.name;
}
