// The history window's data read from a station archive: beacons of a span by their channel
// values and ids, passes, a beacon's receptions and the beacons of its pass.
#include <gtest/gtest.h>

#include "archive/ArchiveHistory.h"
#include "archive/ArchiveImport.h"
#include "archive/HistoryTime.h"
#include "support/Frames.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr int kBatteryVolt = 34;
constexpr std::int64_t kStart = 1797120000;  // 2026-12-13 00:00:00

class ArchiveHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string reason;
        archive = Archive::Open(dir.file("archive.sqlite"), reason);
        ASSERT_NE(archive, nullptr) << reason;
    }
    // Beacons with Battery Volt = 3 + i / 100 at the given times, heard by one station.
    void import(const std::string& station, const std::string& source,
                const std::vector<std::pair<std::optional<std::int64_t>, int>>& beacons) {
        ImportSettings settings;
        ArchiveImport in(*archive, settings);
        in.beginSource(source);
        for (const auto& [time, i] : beacons) {
            ChannelValues v{};
            v[kBatteryVolt] = 3 + i / 100.0;
            const Bytes frame = MakeBeaconFrame(v);
            in.heard({frame, frame.size(), time, station});
        }
        in.endSource(true);
        ASSERT_TRUE(in.finish()) << in.error();
    }
    TempDir dir;
    std::unique_ptr<Archive> archive;
};

TEST_F(ArchiveHistoryTest, ReadsSpansPassesAndBeaconsOfTheArchive) {
    // Our two passes 90 minutes apart; DK3WN hears beacon 2 a second after us, and beacon 20 of
    // a pass of its own; a beacon without a time is never drawn.
    import(
        "", "/captures/a.kss",
        {{kStart, 0}, {kStart + 10, 1}, {kStart + 20, 2}, {std::nullopt, 99}, {kStart + 5400, 10}, {
             kStart + 5410,
             11
         }});
    import("DK3WN", "/exports/dk3wn.csv", {{kStart + 21, 2}, { kStart + 9000, 20 }});

    std::string reason;
    auto source = ArchiveHistory::Open(dir.file("archive.sqlite"), reason);
    ASSERT_NE(source, nullptr) << reason;
    ASSERT_TRUE(source->extent().has_value());
    EXPECT_EQ(*source->extent(), (TimeSpan{kStart, kStart + 9000}));

    const HistorySeries all = source->series(kBatteryVolt, {kStart - 60, kStart + 9060}, 1000);
    ASSERT_EQ(all.kind, HistorySeries::Kind::Points);
    std::vector<double> values;
    std::vector<bool> gaps;
    for (const HistoryColumn& c : all.columns) {
        values.push_back(c.mean);
        gaps.push_back(c.gapBefore);
    }
    EXPECT_EQ(values, (std::vector<double>{3, 3.01, 3.02, 3.1, 3.11, 3.2}));
    EXPECT_EQ(gaps, (std::vector<bool>{false, false, false, true, false, true}));
    // Fewer pixels than beacons: bands; a span without beacons: nothing.
    EXPECT_EQ(source->series(kBatteryVolt, {kStart - 60, kStart + 9060}, 3).kind,
              HistorySeries::Kind::Bands);
    EXPECT_EQ(source->series(kBatteryVolt, {kStart + 100, kStart + 5000}, 100).kind,
              HistorySeries::Kind::Empty);

    const auto passes = source->passes({kStart, kStart + 9000});
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_EQ(passes[0], (HistoryPass{kStart, kStart + 20, 3, "local"}));
    EXPECT_EQ(passes[1], (HistoryPass{kStart + 21, kStart + 21, 1, "DK3WN"}));
    EXPECT_EQ(passes[2], (HistoryPass{kStart + 5400, kStart + 5410, 2, "local"}));
    EXPECT_EQ(source->passes({kStart + 5000, kStart + 6000}).size(), 1u);

    const auto range = source->valueRange(kBatteryVolt, kStart, kStart + 20);
    ASSERT_TRUE(range.has_value());
    EXPECT_DOUBLE_EQ(range->min, 3);
    EXPECT_DOUBLE_EQ(range->max, 3.02);

    // The passes list's marks in one read: as valueRange gives them one by one. The first pass
    // heard by two stations is one row whose beacon heard twice counts once.
    const std::vector<std::pair<std::int64_t, std::int64_t>> stretches = {
        {kStart, kStart + 21}, {kStart + 5400, kStart + 5410}, {kStart + 6000, kStart + 7000}};
    const auto ranges = source->valueRanges(kBatteryVolt, stretches);
    ASSERT_EQ(ranges.size(), stretches.size());
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const auto one = source->valueRange(kBatteryVolt, stretches[i].first, stretches[i].second);
        ASSERT_EQ(ranges[i].has_value(), one.has_value()) << i;
        if (one) {
            EXPECT_DOUBLE_EQ(ranges[i]->min, one->min) << i;
            EXPECT_DOUBLE_EQ(ranges[i]->max, one->max) << i;
        }
    }
    EXPECT_FALSE(ranges[2].has_value());
    const auto rows = GroupPasses(source->passes({kStart, kStart + 6000}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].stations, (std::vector<std::string>{"local", "DK3WN"}));
    EXPECT_EQ(source->beaconCount(rows[0].start, rows[0].end), 3);

    const std::int64_t heardTwice = all.columns[2].beacon;
    const auto details = source->beacon(heardTwice);
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->time, kStart + 20);
    EXPECT_EQ(details->stations, (std::vector<std::string>{"local", "DK3WN"}));
    EXPECT_EQ(details->source, "/captures/a.kss");

    const auto pass = source->passOf(heardTwice);
    ASSERT_TRUE(pass.has_value());
    EXPECT_EQ(pass->pass.station, "local");
    ASSERT_EQ(pass->beacons.size(), 3u);
    EXPECT_EQ(pass->chosen, 2u);
    EXPECT_EQ(pass->beacons[0].first, kStart);
    EXPECT_FALSE(source->beacon(12345).has_value());

    // Another writer's import changes the revision the window watches; beacons received live
    // after the newest pass extend it or start the next one.
    const std::int64_t before = source->revision();
    import("", "/captures/b.kss", {{kStart + 9010, 30}, { kStart + 20000, 31 }});
    EXPECT_NE(source->revision(), before);
    EXPECT_EQ(source->extent()->to, kStart + 20000);
    import("DK3WN", "/live", {{ kStart + 9030, 32 }});
    const auto live = source->passes({kStart, kStart + 30000});
    ASSERT_EQ(live.size(), 6u);
    EXPECT_EQ(live[3], (HistoryPass{kStart + 9000, kStart + 9030, 2, "DK3WN"}));
    EXPECT_EQ(live[4], (HistoryPass{kStart + 9010, kStart + 9010, 1, "local"}));
    EXPECT_EQ(live[5], (HistoryPass{kStart + 20000, kStart + 20000, 1, "local"}));
}

// A receiver whose clock was never set records 1969 (or earlier): "Everything" still spans
// those beacons, draws them and lists their pass, as --passes and --export show them.
TEST_F(ArchiveHistoryTest, EverythingAndItsPassesIncludeBeaconsBefore1970) {
    constexpr std::int64_t k1969 = -86400;  // 1969-12-31 00:00:00
    import("", "/captures/unset-clock.kss", {{k1969, 0}, { k1969 + 10, 1 }});
    import("", "/captures/a.kss", {{ kStart, 2 }});
    std::string reason;
    auto source = ArchiveHistory::Open(dir.file("archive.sqlite"), reason);
    ASSERT_NE(source, nullptr) << reason;
    RangeInputs in;
    in.now = static_cast<double>(kStart);
    in.extent = source->extent();
    const std::optional<TimeSpan> everything = SpanForRange(HistoryRange::Everything, in);
    ASSERT_TRUE(everything);
    EXPECT_LT(everything->from, static_cast<double>(k1969));
    const std::vector<HistoryPass> passes = source->passes(*everything);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0], (HistoryPass{k1969, k1969 + 10, 2, "local"}));
    const HistorySeries drawn = source->series(kBatteryVolt, *everything, 800);
    std::int64_t beacons = 0;
    for (const HistoryColumn& column : drawn.columns) beacons += column.count;
    EXPECT_EQ(beacons, 3);
}

// Empty, not yet there, or not usable: the window is told which (no extent, or a reason).
TEST_F(ArchiveHistoryTest, AnEmptyOrMissingArchiveHasNoExtentAndAnUnusableOneSaysWhy) {
    std::string reason;
    auto empty = ArchiveHistory::Open(dir.file("archive.sqlite"), reason);
    ASSERT_NE(empty, nullptr) << reason;
    EXPECT_FALSE(empty->extent().has_value());
    EXPECT_TRUE(empty->passes({0, 1e10}).empty());

    // The window's archive before its first load: no file yet. It is read once it appears.
    const std::string later = dir.file("later.sqlite");
    auto missing = ArchiveHistory::Open(later, reason);
    ASSERT_NE(missing, nullptr) << reason;
    EXPECT_FALSE(missing->extent().has_value());
    const std::int64_t before = missing->revision();
    archive = Archive::Open(later, reason);
    ASSERT_NE(archive, nullptr) << reason;
    import("", "/captures/a.kss", {{ kStart, 0 }});
    EXPECT_NE(missing->revision(), before);
    ASSERT_TRUE(missing->extent().has_value());
    EXPECT_EQ(missing->extent()->from, kStart);

    // A newer archive: refused, with the reason.
    {
        ArchiveOptions newer;
        newer.schemaVersion = kArchiveSchemaVersion + 1;
        const std::vector<SchemaUpgrade> upgrades = {
            {kArchiveSchemaVersion, [](sqlite3*) { return SchemaUpgrade::Progress::Done; }}};
        newer.upgrades = &upgrades;
        ASSERT_NE(Archive::Open(dir.file("newer.sqlite"), reason, newer), nullptr) << reason;
    }
    reason.clear();
    EXPECT_EQ(ArchiveHistory::Open(dir.file("newer.sqlite"), reason), nullptr);
    EXPECT_NE(reason.find("newer version"), std::string::npos) << reason;
}

}  // namespace
