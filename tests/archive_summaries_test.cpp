// The archive's per-bucket summaries: after every import, a frame moved to an earlier
// reception, --forget and the upgrade of an older archive (cut off half-way and resumed), each
// bucket of each width holds exactly the extremes, sums and counts of the beacons its frames
// hold; and the history reads long spans from them with every beacon counted once, a spike kept
// and plain points wherever the span has fewer beacons than pixels.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <tuple>

#include "archive/ArchiveHistory.h"
#include "archive/ArchiveImport.h"
#include "archive/ArchiveSummaries.h"
#include "decoding/Channels.h"
#include "decoding/Decoder.h"
#include "support/Frames.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr int kBatteryCurr = 6;  // signed
constexpr int kBatteryVolt = 34;
constexpr int kHeater1On = 20;               // a flag
constexpr std::int64_t kStart = 1797120000;  // 2026-12-13 00:00:00, a bucket start of each width

struct Heard {
    std::optional<std::int64_t> time;
    int i;           // Battery Volt 3 + i / 100, Battery Curr -i, Heater 1 ON i odd
    int serial = 0;  // another channel, so that equal i are still different frames
};

Bytes Beacon(int i, int serial) {
    ChannelValues v{};
    v[3] = serial;  // Solar 1 Curr
    v[kBatteryVolt] = 3 + i / 100.0;
    v[kBatteryCurr] = -i;
    v[kHeater1On] = i % 2;
    return MakeBeaconFrame(v);
}

class ArchiveSummariesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("archive.sqlite");
        std::string reason;
        archive = Archive::Open(path, reason);
        ASSERT_NE(archive, nullptr) << reason;
    }
    void import(const std::string& station, const std::string& source,
                const std::vector<Heard>& beacons) {
        ArchiveImport in(*archive, {});
        in.beginSource(source);
        for (const Heard& h : beacons) {
            const Bytes frame = Beacon(h.i, h.serial);
            in.heard({frame, frame.size(), h.time, station});
        }
        in.endSource(true);
        ASSERT_TRUE(in.finish()) << in.error();
    }
    // Every bucket of every width against the beacons the export gives (decoded as the main
    // window decodes them): the same buckets, counts, times and per channel min, max and sum.
    void expectSummariesMatchTheFrames() {
        struct Expected {
            std::int64_t first = 0, last = 0, count = 0;
            std::map<int, std::array<double, 3>> channels;  // min, max, sum
        };
        std::map<std::pair<std::int64_t, std::int64_t>, Expected> expected;
        std::string reason;
        ASSERT_TRUE(archive->exportBeacons(
            std::nullopt, std::nullopt,
            [&](std::optional<std::int64_t> time, std::span<const std::uint8_t> bytes) {
                if (!time) return;
                Bytes frame(1, 0);
                frame.insert(frame.end(), bytes.begin(), bytes.end());
                BeaconRecord record;
                DecodeBeaconValues(frame, record);
                for (const std::int64_t width : kSummaryWidths) {
                    const std::int64_t bucket = *time / width;  // times after 1970 here
                    Expected& e = expected[{width, bucket}];
                    const bool firstOne = e.count++ == 0;
                    e.first = firstOne ? *time : std::min(e.first, *time);
                    e.last = firstOne ? *time : std::max(e.last, *time);
                    for (const int c : {kBatteryCurr, kBatteryVolt, kHeater1On}) {
                        const double v = record.Value[static_cast<std::size_t>(c)];
                        auto& [min, max, sum] = e.channels[c];
                        min = firstOne ? v : std::min(min, v);
                        max = firstOne ? v : std::max(max, v);
                        sum += v;
                    }
                }
            },
            reason))
            << reason;
        Statement rows(archive->db(),
                       "SELECT width, bucket, first, last, count, channels FROM summaries");
        std::size_t seen = 0;
        while (rows.step() == SQLITE_ROW) {
            ++seen;
            const std::pair<std::int64_t, std::int64_t> key{rows.integer(0), rows.integer(1)};
            SCOPED_TRACE("width " + std::to_string(key.first) + ", bucket " +
                         std::to_string(key.second));
            const auto e = expected.find(key);
            ASSERT_NE(e, expected.end());
            EXPECT_EQ(rows.integer(2), e->second.first);
            EXPECT_EQ(rows.integer(3), e->second.last);
            EXPECT_EQ(rows.integer(4), e->second.count);
            for (const auto& [c, want] : e->second.channels) {
                const SampleSummary s = ChannelOfBucket(rows.integer(2), rows.integer(3),
                                                        rows.integer(4), rows.blob(5), c);
                EXPECT_DOUBLE_EQ(s.min, want[0]) << "channel " << c;
                EXPECT_DOUBLE_EQ(s.max, want[1]) << "channel " << c;
                EXPECT_NEAR(s.sum, want[2], 1e-9) << "channel " << c;
            }
        }
        EXPECT_EQ(seen, expected.size());
    }

    TempDir dir;
    std::string path;
    std::unique_ptr<Archive> archive;
};

// A pass of 40 beacons every 30 s across bucket boundaries, then more beacons into the same
// buckets, a frame heard earlier by another station (it moves to that earlier time and
// bucket), one without a time, and --forget of the first source.
TEST_F(ArchiveSummariesTest, EveryWriterKeepsTheSummariesEqualToTheFrames) {
    std::vector<Heard> pass;
    for (int i = 0; i < 40; ++i) pass.push_back({kStart + 100 + 30 * i, i});
    pass.push_back({std::nullopt, 90});
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"first import", [&] { import("", "/captures/a.kss", pass); }},
        {"more beacons into the same buckets",
         [&] {
             import("", "/captures/b.kss", {{kStart + 115, 50}, { kStart + 20000, 51 }});
         }},
        // Beacon 30 (at kStart + 1000) heard 3 hours earlier by DK3WN: the frame moves there.
        {"a frame moved to an earlier reception",
         [&] {
             import("DK3WN", "/exports/dk3wn.csv", {{kStart - 10800, 30}, { kStart + 5, 52 }});
         }},
        {"forget",
         [&] {
             std::string reason;
             const auto counts = archive->forget("/captures/a.kss", reason);
             ASSERT_TRUE(counts.has_value()) << reason;
             EXPECT_EQ(counts->frames, 40);  // all but beacon 30, which DK3WN heard too
         }},
        {"forget of everything left",
         [&] {
             std::string reason;
             ASSERT_TRUE(archive->forget("/captures/b.kss", reason).has_value()) << reason;
             ASSERT_TRUE(archive->forget("/exports/dk3wn.csv", reason).has_value()) << reason;
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        expectSummariesMatchTheFrames();
    }
    std::string reason;
    EXPECT_EQ(archive->frameCount(), 0);
    Statement left(archive->db(), "SELECT count(*) FROM summaries");
    ASSERT_EQ(left.step(), SQLITE_ROW);
    EXPECT_EQ(left.integer(0), 0);
}

// The stored form keeps every shown channel's extremes and sum exactly: signed fields at their
// most negative, a u32 at its largest readable value, flags never, sometimes and always on; the
// reserved channels are left out, and the whole is a fraction of 16 bytes a channel.
TEST(CompactSummary, KeepsEveryShownChannelExactly) {
    std::vector<ChannelValues> beacons(3, ChannelValues{});
    beacons[0][kBatteryCurr] = -32768;
    beacons[1][kBatteryCurr] = 32767;
    beacons[2][kBatteryCurr] = -5;
    beacons[1][35] = 2147483647;  // PSS Telem Nr, u32
    beacons[2][35] = 7;
    beacons[0][39] = -128;  // UHF PA Temp, s8
    beacons[2][39] = 127;
    for (auto& b : beacons) b[kHeater1On] = 1;  // always on
    beacons[1][19] = 1;                         // Heater 2 ON: once
    beacons[0][kBatteryVolt] = 8.1;
    beacons[1][kBatteryVolt] = 8.2;
    beacons[2][kBatteryVolt] = 8.3;
    BucketSummary summary;
    for (std::size_t k = 0; k < beacons.size(); ++k) {
        const Bytes frame = MakeBeaconFrame(beacons[k]);
        summary.add(kStart + static_cast<std::int64_t>(k), std::span(frame).subspan(1));
    }
    const std::string stored = summary.channelBytes();
    EXPECT_LT(stored.size(), kChannels.size() * 16 / 3);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(stored.data()),
                                              stored.size());
    BucketSummary back;
    back.count = summary.count;
    ASSERT_TRUE(back.readChannelBytes(bytes));
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        if (IsReserved(kChannels[c])) continue;
        SCOPED_TRACE(kChannels[c].caption);
        EXPECT_EQ(back.min[c], summary.min[c]);
        EXPECT_EQ(back.max[c], summary.max[c]);
        EXPECT_EQ(back.sum[c], summary.sum[c]);
        const SampleSummary one =
            ChannelOfBucket(kStart, kStart + 2, summary.count, bytes, static_cast<int>(c));
        EXPECT_DOUBLE_EQ(one.min, summary.min[c] / kChannels[c].divisor);
        EXPECT_DOUBLE_EQ(one.max, summary.max[c] / kChannels[c].divisor);
        EXPECT_DOUBLE_EQ(one.sum, static_cast<double>(summary.sum[c]) / kChannels[c].divisor);
    }
    // Cut short anywhere, or followed by more than the pad byte, it is refused.
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{1}, stored.size() / 2, stored.size() - 1}) {
        BucketSummary partial;
        partial.count = summary.count;
        EXPECT_FALSE(partial.readChannelBytes(bytes.first(cut))) << cut;
    }
    std::string longer = stored + "\x01";
    EXPECT_FALSE(back.readChannelBytes(
        {reinterpret_cast<const std::uint8_t*>(longer.data()), longer.size()}));
}

// An archive of the schema before the summaries gets them once, in bounded steps: a step cut
// off (a kill in real life) leaves the older schema with the steps before it committed, and the
// next open completes it with every beacon counted once.
TEST_F(ArchiveSummariesTest, AnOlderArchiveIsUpgradedInStepsThatResumeAfterACut) {
    std::vector<Heard> beacons;
    for (int i = 0; i < 60; ++i) beacons.push_back({kStart + 97 * i, i});
    import("", "/captures/a.kss", beacons);
    std::string reason;
    // The archive as the schema before it: no summaries.
    ASSERT_TRUE(archive->exec("DROP TABLE summaries; PRAGMA user_version = 1;", reason)) << reason;
    archive.reset();

    int calls = 0;
    int cutAt = 3;
    const SchemaUpgrade small = SummariesUpgrade(5);  // 5 frames a step
    const std::vector<SchemaUpgrade> upgrades = {{1, [&](sqlite3* db) {
                                                      if (++calls == cutAt)
                                                          return SchemaUpgrade::Progress::Failed;
                                                      return small.step(db);
                                                  }}};
    ArchiveOptions options;
    options.upgrades = &upgrades;
    EXPECT_EQ(Archive::Open(path, reason, options), nullptr);
    EXPECT_NE(reason.find("cannot be upgraded"), std::string::npos) << reason;
    {
        ArchiveOptions old;
        old.schemaVersion = 1;
        auto cut = Archive::Open(path, reason, old);
        ASSERT_NE(cut, nullptr) << reason;
        Statement version(cut->db(), "PRAGMA user_version");
        ASSERT_EQ(version.step(), SQLITE_ROW);
        EXPECT_EQ(version.integer(0), 1);
        Statement done(cut->db(), "SELECT sum(count) FROM summaries WHERE width = 120");
        ASSERT_EQ(done.step(), SQLITE_ROW);
        EXPECT_GE(done.integer(0), 10);  // two steps committed
        EXPECT_LT(done.integer(0), 60);
    }
    cutAt = -1;
    archive = Archive::Open(path, reason, options);
    ASSERT_NE(archive, nullptr) << reason;
    EXPECT_GE(calls, 10);
    expectSummariesMatchTheFrames();
    // The history window opens an older archive too: it is brought up to date first.
    archive.reset();
    const std::string older = dir.file("older.sqlite");
    {
        auto a = Archive::Open(older, reason);
        ASSERT_NE(a, nullptr) << reason;
        archive = std::move(a);
        import("", "/captures/a.kss", beacons);
        ASSERT_TRUE(archive->exec("DROP TABLE summaries; PRAGMA user_version = 1;", reason));
        archive.reset();
    }
    auto history = ArchiveHistory::Open(older, reason);
    ASSERT_NE(history, nullptr) << reason;
    EXPECT_EQ(history->series(kBatteryVolt, {kStart - 1, kStart + 6000}, 4).kind,
              HistorySeries::Kind::Bands);
}

// An archive of schema 3 stores its summaries 16 bytes a channel: the upgrade rewrites them
// compactly in bounded steps (cut off once and resumed), a row that cannot be read is computed
// again from the frames, and the archive shrinks once the space is reused.
TEST_F(ArchiveSummariesTest, SummariesOfTheFirstFormAreRewrittenCompactly) {
    std::vector<Heard> beacons;
    for (int i = 0; i < 200; ++i) beacons.push_back({kStart + 37 * i, i});
    import("", "/captures/a.kss", beacons);
    // The rows as schema 3 wrote them.
    {
        Statement rows(archive->db(), "SELECT width, bucket, count, channels FROM summaries");
        Statement put(archive->db(),
                      "UPDATE summaries SET channels = ?3 WHERE width = ?1 AND bucket = ?2");
        std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> wide;
        while (rows.step() == SQLITE_ROW) {
            BucketSummary s;
            s.count = rows.integer(2);
            ASSERT_TRUE(s.readChannelBytes(rows.blob(3)));
            std::string bytes;
            for (std::size_t c = 0; c < kChannels.size(); ++c) {
                for (const std::uint64_t v :
                     {static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.min[c])),
                      static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.max[c]))})
                    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(v >> (8 * k)));
                for (int k = 0; k < 8; ++k)
                    bytes.push_back(
                        static_cast<char>(static_cast<std::uint64_t>(s.sum[c]) >> (8 * k)));
            }
            wide.emplace_back(rows.integer(0), rows.integer(1), bytes);
        }
        ASSERT_GT(wide.size(), 3u);
        // One row is damaged: it is computed again from the frames.
        std::get<2>(wide[1]).resize(100);
        for (const auto& [width, bucket, bytes] : wide) {
            put.bind(1, width).bind(2, bucket).bind(
                3, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            ASSERT_EQ(put.step(), SQLITE_DONE);
            put.reset();
        }
    }
    std::string reason;
    ASSERT_TRUE(archive->exec("PRAGMA user_version = 3;", reason)) << reason;
    archive.reset();

    int calls = 0;
    int cutAt = 2;
    const SchemaUpgrade small = CompactSummariesUpgrade(3);  // 3 rows a step
    const std::vector<SchemaUpgrade> upgrades = {{3, [&](sqlite3* db) {
                                                      if (++calls == cutAt)
                                                          return SchemaUpgrade::Progress::Failed;
                                                      return small.step(db);
                                                  }}};
    ArchiveOptions options;
    options.upgrades = &upgrades;
    EXPECT_EQ(Archive::Open(path, reason, options), nullptr);
    cutAt = -1;
    archive = Archive::Open(path, reason, options);
    ASSERT_NE(archive, nullptr) << reason;
    EXPECT_GE(calls, 4);
    Statement left(archive->db(), "SELECT count(*) FROM summaries WHERE length(channels) >= 816");
    ASSERT_EQ(left.step(), SQLITE_ROW);
    EXPECT_EQ(left.integer(0), 0);
    expectSummariesMatchTheFrames();
}

// Long spans come from the summaries: every beacon counted once (also where a bucket reaches
// outside the span), a single spike kept as its column's maximum; a span with no more beacons
// than pixels is drawn as plain points with the beacons' own values and ids.
TEST_F(ArchiveSummariesTest, HistoryDrawsLongSpansFromSummariesAndShortOnesFromTheFrames) {
    // 30 passes of 20 beacons, 90 minutes apart; one spike (i = 500, 8.0 V) in pass 17.
    std::vector<Heard> beacons;
    for (int pass = 0; pass < 30; ++pass) {
        for (int k = 0; k < 20; ++k) {
            const bool spike = pass == 17 && k == 9;
            beacons.push_back({kStart + 5400 * pass + 30 * k, spike ? 500 : k, pass * 20 + k});
        }
    }
    import("", "/captures/a.kss", beacons);
    std::string reason;
    auto history = ArchiveHistory::Open(path, reason);
    ASSERT_NE(history, nullptr) << reason;

    struct Case {
        const char* name;
        TimeSpan span;
        int pixels;
        HistorySeries::Kind kind;
        std::int64_t beacons;
        double max;
    };
    const double end = kStart + 5400 * 29 + 600;
    const Case cases[] = {
        // 45 hours at 40 pixels: 68 minutes a column, 20-minute buckets.
        {"everything", {kStart - 60, end}, 40, HistorySeries::Kind::Bands, 600, 8.0},
        // Starts and ends inside passes: the buckets cut by the ends are read beacon by beacon.
        {"cut through two passes",
         {kStart + 5400 * 3 + 300, kStart + 5400 * 20 + 300},
         30,
         HistorySeries::Kind::Bands,
         10 + 16 * 20 + 11,
         8.0},
        {"fewer beacons than pixels",
         {kStart + 5400 * 17, kStart + 5400 * 17 + 600},
         1000,
         HistorySeries::Kind::Points,
         20,
         8.0},
        {"nothing", {kStart + 700, kStart + 5000}, 100, HistorySeries::Kind::Empty, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HistorySeries s = history->series(kBatteryVolt, c.span, c.pixels);
        EXPECT_EQ(s.kind, c.kind);
        std::int64_t count = 0;
        double max = 0;
        for (const HistoryColumn& column : s.columns) {
            count += column.count;
            max = std::max(max, column.max);
            if (c.kind == HistorySeries::Kind::Points) {
                EXPECT_NE(column.beacon, 0);
            }
        }
        EXPECT_EQ(count, c.beacons);
        EXPECT_DOUBLE_EQ(max, c.max);
    }
    // The channel's extremes over a stretch, as the passes list marks them.
    const auto range =
        history->valueRange(kBatteryVolt, kStart + 5400 * 17 + 60, kStart + 5400 * 18 + 600);
    ASSERT_TRUE(range.has_value());
    EXPECT_DOUBLE_EQ(range->min, 3.0);
    EXPECT_DOUBLE_EQ(range->max, 8.0);
    const auto beforeSpike =
        history->valueRange(kBatteryVolt, kStart + 5400 * 17, kStart + 5400 * 17 + 269);
    ASSERT_TRUE(beforeSpike.has_value());
    EXPECT_DOUBLE_EQ(beforeSpike->max, 3.08);
}

}  // namespace
