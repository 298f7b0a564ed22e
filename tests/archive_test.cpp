// The station archive: imports through the readers' tap (each frame once, each reception once,
// the earliest time winning), the export's order, passes, backup, forget, the schema's version
// and upgrades, a full disk and a read-only file, and two writers at once.

#include "archive/Archive.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "archive/ArchiveImport.h"
#include "decoding/CoreListener.h"
#include "input/KissReader.h"
#include "input/LiveCapture.h"
#include "input/LoadCaptures.h"
#include "input/SatnogsReader.h"
#include "support/ArchiveFixtures.h"
#include "support/Frames.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr std::int64_t kT1 = 1797105600;  // 2026-12-12 20:00:00

std::string At(std::int64_t t) {
    return UtcTimeText(t);
}

// A beacon of the satellite that differs from every other by its number.

Bytes Extended(std::uint8_t tag) {
    Bytes frame = MakeDataFrame(kExtendedBeaconLength);
    frame[40] = tag;
    return frame;
}

std::string IntegrityCheck(const std::string& path) {
    std::string reason;
    std::unique_ptr<Archive> archive = Archive::Open(path, reason);
    if (!archive) return reason;
    Statement s(archive->db(), "PRAGMA integrity_check");
    return s.ok() && s.step() == SQLITE_ROW ? s.text(0) : archive->errorText();
}

struct Exported {
    std::optional<std::int64_t> time;
    Bytes bytes;
    friend bool operator==(const Exported&, const Exported&) = default;
    friend void PrintTo(const Exported& e, std::ostream* os) {
        *os << (e.time ? std::to_string(*e.time) : std::string("no time")) << ' ';
        for (const std::uint8_t b : e.bytes)
            *os << "0123456789ABCDEF"[b >> 4] << "0123456789ABCDEF"[b & 15];
    }
};

std::vector<Exported> ExportAll(Archive& archive, std::optional<std::int64_t> from = {},
                                std::optional<std::int64_t> to = {}) {
    std::vector<Exported> out;
    std::string reason;
    EXPECT_TRUE(archive.exportBeacons(
        from, to,
        [&](std::optional<std::int64_t> time, std::span<const std::uint8_t> bytes) {
            out.push_back({time, Bytes(bytes.begin(), bytes.end())});
        },
        reason))
        << reason;
    return out;
}

// The files as one load, through the tap, as --archive gives them: counts of the last file.
struct LoadResult {
    ImportCounts last;
    std::size_t unreadable = 0;
    std::int32_t storedBeacons = 0;
    bool archived = true;
};

LoadResult LoadInto(Archive& archive, const std::vector<std::string>& files,
                    const ImportSettings& settings = {}) {
    ArchiveImport import(archive, settings);
    Module1 m;
    StartLoad(m);
    NullListener listener;
    SatnogsLoad satnogs;
    LoadSteps steps;
    steps.tap = &import;
    steps.read = [&](Module1& state, const std::string& path, CoreListener& core,
                     const BeaconStream* stream, FrameTap* tap) {
        return IsSatnogsExportName(path) ? satnogs.read(state, path, core, stream, tap)
                                         : ReadKissFile(state, path, core, stream, tap);
    };
    LoadResult result;
    result.unreadable = LoadCaptures(m, files, listener, steps).size();
    result.archived = import.finish();
    result.last = import.sourceCounts();
    result.storedBeacons = m.BeaconCount.asNumber();
    return result;
}

class ArchiveTest : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const CaptureBuilder& capture) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(capture.writeTo(path));
        return path;
    }
    std::string writeText(const std::string& name, const std::string& text) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    TempDir dir;
};

// --- A table of imports into one archive, in order ---

TEST_F(ArchiveTest, ImportsKeepEachFrameAndEachReceptionOnce) {
    const Bytes b1 = NumberedBeacon(1), b2 = NumberedBeacon(2), b3 = NumberedBeacon(3),
                b4 = NumberedBeacon(4), b5 = NumberedBeacon(5), b6 = NumberedBeacon(6),
                b7 = NumberedBeacon(7), b8 = NumberedBeacon(8), e1 = Extended(1),
                other = NumberedBeacon(9, "XX1YY");
    CaptureBuilder a;
    a.addTime(At(kT1)).add(b1).addTime(At(kT1 + 10)).add(b2).add(e1).addTime(At(kT1 + 20)).add(b3);
    const std::string pass = write("pass.kss", a);
    const std::string copy = write("copy of pass.kss", a);
    // Station X heard b1 a minute earlier; Y heard b2 at our time; a line without a station
    // is ours, so b3 again at our time is the same reception.
    const std::string exported = writeText("export.csv", SatnogsLine(At(kT1 + 20), b3, "") +
                                                             SatnogsLine(At(kT1 + 10), b2, "Y") +
                                                             SatnogsLine(At(kT1 - 60), b1, "X"));
    CaptureBuilder first, second, badTime, mixed;
    first.addTime(At(kT1 + 100)).add(b4);
    second.add(b5).addTime(At(kT1 + 200)).add(b6);  // b5 before this file's first time frame
    badTime.addTime("2026-02-30 10:00:00").add(b7);
    mixed.addTime(At(kT1 + 300)).add(other).add(b8);
    const std::string firstPath = write("b1.kss", first);
    const std::string secondPath = write("b2.kss", second);
    const std::string badTimePath = write("badtime.kss", badTime);
    const std::string mixedPath = write("mixed.kss", mixed);
    const std::string emptyPath = writeText("empty.kss", "");

    struct Step {
        const char* what;
        std::vector<std::string> files;
        std::string satelliteCall;
        ImportCounts last;  // beacons, new, extended, new extended, without a time
        std::int64_t frames;
        std::int64_t receptions;
        std::size_t unreadable = 0;
    };
    const std::vector<Step> steps = {
        {"one capture", {pass}, "", {3, 3, 1, 1, 0}, 4, 4},
        {"the same again", {pass}, "", {3, 0, 1, 0, 0}, 4, 4},
        {"a renamed copy", {copy}, "", {3, 0, 1, 0, 0}, 4, 4},
        {"an export of the same frames by two stations", {exported}, "", {3, 0, 0, 0, 0}, 4, 6},
        {"frames before the first time frame of a second file",
         {firstPath, secondPath},
         "",
         {2, 2, 0, 0, 1},
         7,
         9},
        {"an unreadable time text", {badTimePath}, "", {1, 1, 0, 0, 1}, 8, 10},
        {"another satellite's call sign with SATELLITE_CALL",
         {mixedPath},
         "QZ4",
         {1, 1, 0, 0, 0},
         9,
         11},
        {"an empty file", {emptyPath}, "", {0, 0, 0, 0, 0}, 9, 11},
        {"an unreadable file", {dir.file("missing.kss")}, "", {0, 0, 0, 0, 0}, 9, 11, 1},
    };
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("station.sqlite"));
    ASSERT_NE(archive, nullptr);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ImportSettings settings;
        settings.satelliteCall = step.satelliteCall;
        const LoadResult result = LoadInto(*archive, step.files, settings);
        EXPECT_TRUE(result.archived);
        EXPECT_EQ(result.unreadable, step.unreadable);
        EXPECT_EQ(result.last.beacons, step.last.beacons);
        EXPECT_EQ(result.last.newBeacons, step.last.newBeacons);
        EXPECT_EQ(result.last.extendedBeacons, step.last.extendedBeacons);
        EXPECT_EQ(result.last.newExtendedBeacons, step.last.newExtendedBeacons);
        EXPECT_EQ(result.last.withoutTime, step.last.withoutTime);
        EXPECT_EQ(archive->frameCount(), step.frames);
        EXPECT_EQ(archive->receptionCount(), step.receptions);
    }
    // Without a time first, in the order archived; then by the earliest reception time (b1's
    // from station X); the extended beacon and the other satellite's frame are not exported.
    const std::vector<Exported> expected = {{std::nullopt, Kept(b5)}, {std::nullopt, Kept(b7)},
                                            {kT1 - 60, Kept(b1)},     {kT1 + 10, Kept(b2)},
                                            {kT1 + 20, Kept(b3)},     {kT1 + 100, Kept(b4)},
                                            {kT1 + 200, Kept(b6)},    {kT1 + 300, Kept(b8)}};
    EXPECT_EQ(ExportAll(*archive), expected);
    // Both ends inclusive; with a start, no frame without a time.
    const std::vector<Exported> range = {
        {kT1 + 10, Kept(b2)}, {kT1 + 20, Kept(b3)}, {kT1 + 100, Kept(b4)}};
    EXPECT_EQ(ExportAll(*archive, kT1 + 10, kT1 + 100), range);
    EXPECT_TRUE(ExportAll(*archive, kT1 + 1000, kT1 + 2000).empty());
    EXPECT_EQ(Count(*archive, "SELECT count(*) FROM stations"), 3);
    // Every reception is kept with its first source: b1 from the capture, not its copy.
    EXPECT_EQ(Count(*archive,
                    "SELECT count(*) FROM receptions r JOIN sources s ON s.id = r.source "
                    "WHERE s.name LIKE '%copy of pass.kss'"),
              0);
}

// A frame heard first without a time, then with one: it sorts by that time from then on.
TEST_F(ArchiveTest, LaterReceptionWithATimeGivesTheFrameItsTime) {
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    ArchiveImport import(*archive, {});
    const Bytes b1 = NumberedBeacon(1), b2 = NumberedBeacon(2);
    import.beginSource("first");
    import.heard({b1, b1.size(), std::nullopt, ""});
    import.heard({b2, b2.size(), kT1 + 5, ""});
    import.endSource(true);
    import.beginSource("second");
    import.heard({b1, b1.size(), kT1 + 9, "Z"});
    import.endSource(true);
    ASSERT_TRUE(import.finish()) << import.error();
    const std::vector<Exported> expected = {{kT1 + 5, Kept(b2)}, {kT1 + 9, Kept(b1)}};
    EXPECT_EQ(ExportAll(*archive), expected);
    EXPECT_EQ(archive->receptionCount(), 3);
}

TEST_F(ArchiveTest, PassesArePerStationAndEndAtTwentyMinutesOfSilence) {
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    ArchiveImport import(*archive, {});
    import.beginSource("test");
    std::uint32_t number = 0;
    const auto hear = [&](std::int64_t time, std::string_view station, bool extended = false) {
        const Bytes frame =
            extended ? Extended(static_cast<std::uint8_t>(number)) : NumberedBeacon(number);
        ++number;
        import.heard({frame, frame.size(), time, station});
    };
    hear(kT1, "A");
    hear(kT1 + 1199, "A");  // 19:59 later: the same pass
    hear(kT1 + 1199, "A", true);
    hear(kT1 + 1199 + 1200, "A");  // 20:00 later: the next pass
    hear(kT1 + 5, "B");
    hear(kT1 + 50, "B");
    const Bytes untimed = NumberedBeacon(1000);
    import.heard({untimed, untimed.size(), std::nullopt, "A"});  // in no pass
    ASSERT_TRUE(import.finish());
    std::string reason;
    const std::optional<std::vector<Pass>> passes = archive->passes(reason);
    ASSERT_TRUE(passes) << reason;
    ASSERT_EQ(passes->size(), 3u);
    EXPECT_EQ((*passes)[0].station, "A");
    EXPECT_EQ((*passes)[0].start, kT1);
    EXPECT_EQ((*passes)[0].end, kT1 + 1199);
    EXPECT_EQ((*passes)[0].beacons, 2);
    EXPECT_EQ((*passes)[1].station, "B");
    EXPECT_EQ((*passes)[1].beacons, 2);
    EXPECT_EQ((*passes)[2].start, kT1 + 2399);
    EXPECT_EQ((*passes)[2].beacons, 1);
}

TEST_F(ArchiveTest, BackupIsACompleteArchive) {
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    CaptureBuilder capture;
    for (std::uint32_t i = 0; i < 50; ++i) capture.addTime(At(kT1 + i)).add(NumberedBeacon(i));
    LoadInto(*archive, {write("p.kss", capture)});
    std::string reason;
    ASSERT_TRUE(archive->backup(dir.file("copy.sqlite"), reason)) << reason;
    EXPECT_FALSE(archive->backup(dir.file("a.sqlite"), reason));
    std::unique_ptr<Archive> copy = OpenOrFail(dir.file("copy.sqlite"));
    EXPECT_EQ(ExportAll(*copy), ExportAll(*archive));
    EXPECT_EQ(IntegrityCheck(dir.file("copy.sqlite")), "ok");
}

// A capture recorded with a wrong clock goes; what others heard stays, with their times.
TEST_F(ArchiveTest, ForgetRemovesOneSourcesReceptionsAndTheFramesLeftWithout) {
    const Bytes b1 = NumberedBeacon(1), b2 = NumberedBeacon(2), b3 = NumberedBeacon(3);
    CaptureBuilder capture;
    capture.addTime(At(kT1 - 3600)).add(b1).addTime(At(kT1 - 3590)).add(b2);
    const std::string wrong = write("wrong clock.kss", capture);
    const std::string exported =
        writeText("x.csv", SatnogsLine(At(kT1 + 20), b3, "X") + SatnogsLine(At(kT1), b1, "X"));
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    LoadInto(*archive, {wrong});
    LoadInto(*archive, {exported});
    std::string reason;
    const std::optional<ForgetCounts> counts = archive->forget(AbsoluteSourcePath(wrong), reason);
    ASSERT_TRUE(counts) << reason;
    EXPECT_EQ(counts->receptions, 2);
    EXPECT_EQ(counts->frames, 1);
    const std::vector<Exported> expected = {{kT1, Kept(b1)}, {kT1 + 20, Kept(b3)}};
    EXPECT_EQ(ExportAll(*archive), expected);
    EXPECT_EQ(archive->receptionCount(), 2);
    // Imported again, the capture's frames come back as new receptions.
    EXPECT_EQ(LoadInto(*archive, {wrong}).last.newBeacons, 1);
    EXPECT_EQ(IntegrityCheck(dir.file("a.sqlite")), "ok");
}

// A long forget works in many short transactions; cut off after some of them, it leaves a sound
// archive, and running it again gives what one uninterrupted forget gives.
TEST_F(ArchiveTest, ForgetInShortTransactionsCompletesWhenRunAgain) {
    CaptureBuilder big, other;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        big.addTime(At(kT1 + 2 * i)).add(NumberedBeacon(i));
        // A third of the frames were heard by another capture too, some earlier, some later.
        if (i % 3 == 0)
            other.addTime(At(kT1 + 2 * i + (i % 2 == 0 ? -1 : 1))).add(NumberedBeacon(i));
    }
    const std::string bigPath = write("big.kss", big);
    const std::string otherPath = write("other.kss", other);
    const auto fill = [&](const std::string& name) {
        std::unique_ptr<Archive> archive = OpenOrFail(dir.file(name));
        LoadInto(*archive, {bigPath});
        LoadInto(*archive, {otherPath});
        return archive;
    };
    std::unique_ptr<Archive> whole = fill("whole.sqlite");
    std::string reason;
    const std::optional<ForgetCounts> once = whole->forget(AbsoluteSourcePath(bigPath), reason);
    ASSERT_TRUE(once) << reason;
    EXPECT_EQ(once->frames, 2000);

    std::unique_ptr<Archive> cut = fill("cut.sqlite");
    int commits = 0;
    // The third commit fails as a kill would end it.
    sqlite3_commit_hook(
        cut->db(), [](void* n) { return ++*static_cast<int*>(n) == 3 ? 1 : 0; }, &commits);
    EXPECT_FALSE(cut->forget(AbsoluteSourcePath(bigPath), reason, std::chrono::milliseconds(0)));
    EXPECT_EQ(IntegrityCheck(dir.file("cut.sqlite")), "ok");
    EXPECT_GT(cut->frameCount(), whole->frameCount());
    const int before = commits;
    const std::optional<ForgetCounts> rest =
        cut->forget(AbsoluteSourcePath(bigPath), reason, std::chrono::milliseconds(0));
    ASSERT_TRUE(rest) << reason;
    EXPECT_GT(commits - before, 3);
    sqlite3_commit_hook(cut->db(), nullptr, nullptr);
    EXPECT_EQ(ExportAll(*cut), ExportAll(*whole));
    EXPECT_EQ(cut->receptionCount(), whole->receptionCount());
    EXPECT_EQ(cut->passes(reason), whole->passes(reason));
    EXPECT_EQ(Count(*cut, "SELECT count(*) FROM sources"), 1);
    EXPECT_EQ(IntegrityCheck(dir.file("cut.sqlite")), "ok");
}

// --- Live reception: a write that fails is tried again, nothing is lost ---

// A live link's frames as the reception hands them to the tap.
struct LiveFeed {
    explicit LiveFeed(Archive& archive) {
        settings.transactionPerFrame = true;
        settings.notice = [this](const std::string& text) { notices.push_back(text); };
        import.emplace(archive, settings);
        import->beginSource("kiss-tcp 127.0.0.1:8001");
    }
    void heard(std::uint32_t number) {
        const Bytes b = NumberedBeacon(number);
        import->heard({b, b.size(), kT1 + number, {}});
    }
    // Waits out the retry interval, then gives the import its tick.
    void tickLater() {
        std::this_thread::sleep_for(kLiveRetryInterval + std::chrono::milliseconds(50));
        import->tick();
    }
    ImportSettings settings;
    std::vector<std::string> notices;
    std::optional<ArchiveImport> import;
};

// Another writer holds the lock far longer than any bulk change should (an old --forget), and
// the disk is full for a while: the frames wait, each failure and recovery is said once, and
// every frame ends up in the archive.
TEST_F(ArchiveTest, LiveWritesThatFailWaitInMemoryAndAreWrittenWhenTheyCan) {
    const std::string path = dir.file("a.sqlite");
    std::unique_ptr<Archive> archive = OpenOrFail(path);
    std::unique_ptr<Archive> other = OpenOrFail(path);
    LiveFeed live(*archive);
    std::string reason;
    live.heard(0);
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE", reason)) << reason;
    for (std::uint32_t i = 1; i < 50; ++i) live.heard(i);
    ASSERT_EQ(live.notices.size(), 1u);
    EXPECT_NE(live.notices[0].find("could not be written (database is locked)"), std::string::npos)
        << live.notices[0];
    EXPECT_EQ(live.import->heldFrames(), 49u);
    ASSERT_TRUE(other->exec("COMMIT", reason)) << reason;
    live.tickLater();
    ASSERT_EQ(live.notices.size(), 2u);
    EXPECT_NE(live.notices[1].find("49 frames that waited are in it"), std::string::npos)
        << live.notices[1];
    EXPECT_EQ(archive->frameCount(), 50);

    // The disk fills up: nothing beyond the pages the file has.
    const std::int64_t pages = Count(*archive, "PRAGMA page_count");
    ASSERT_TRUE(
        archive->exec(("PRAGMA max_page_count = " + std::to_string(pages)).c_str(), reason));
    std::uint32_t next = 50;
    while (live.notices.size() == 2 && next < 5000) live.heard(next++);
    ASSERT_EQ(live.notices.size(), 3u) << "the disk never filled";
    for (std::uint32_t end = next + 100; next < end; ++next) live.heard(next);
    EXPECT_EQ(live.notices.size(), 3u) << "a failure is said once";
    ASSERT_TRUE(archive->exec("PRAGMA max_page_count = 1000000", reason));
    live.tickLater();
    EXPECT_EQ(live.notices.size(), 4u);
    EXPECT_FALSE(live.import->behind());
    live.heard(next++);
    EXPECT_TRUE(live.import->finish()) << live.import->error();
    EXPECT_EQ(archive->frameCount(), next);
    EXPECT_EQ(IntegrityCheck(path), "ok");
}

// More frames fail than are kept in memory, across a daily rotation: the reception says so,
// and once the archive can be written both days' captures are read into it again.
TEST_F(ArchiveTest, LiveFramesBeyondTheBoundComeBackFromTheCaptures) {
    const std::string path = dir.file("a.sqlite");
    std::unique_ptr<Archive> archive = OpenOrFail(path);
    constexpr std::uint32_t kPerDay = kLiveHeldFrames / 2 + 1000;
    CaptureBuilder day1, day2;
    for (std::uint32_t i = 0; i < kPerDay; ++i) {
        day1.addTime(At(kT1 + i)).add(NumberedBeacon(i));
        day2.addTime(At(kT1 + kPerDay + i)).add(NumberedBeacon(kPerDay + i));
    }
    const std::string day1Path = write("station-2026-12-12.kss", day1);
    const std::string day2Path = write("station-2026-12-13.kss", day2);
    std::unique_ptr<Archive> other = OpenOrFail(path);
    LiveFeed live(*archive);
    std::string reason;
    live.import->capturing(day1Path);
    live.heard(0);
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE", reason)) << reason;
    for (std::uint32_t i = 1; i < kPerDay; ++i) live.heard(i);
    live.import->capturing(day2Path);
    for (std::uint32_t i = kPerDay; i < 2 * kPerDay; ++i) live.heard(i);
    ASSERT_EQ(live.notices.size(), 2u);
    EXPECT_NE(live.notices[1].find("read into it again"), std::string::npos) << live.notices[1];
    EXPECT_EQ(live.import->heldFrames(), 0u) << "memory stays bounded";
    ASSERT_TRUE(other->exec("COMMIT", reason)) << reason;
    live.tickLater();
    ASSERT_EQ(live.notices.size(), 3u);
    EXPECT_TRUE(live.import->finish()) << live.import->error();
    EXPECT_EQ(archive->frameCount(), 2 * kPerDay);
    EXPECT_EQ(ExportAll(*archive).size(), 2 * kPerDay);
}

// A live reception commits every frame: the -wal is checkpointed and cut back as it goes, so it
// stays a few MB however long the reception runs.
TEST_F(ArchiveTest, LiveReceptionKeepsTheWalSmall) {
    const std::string path = dir.file("a.sqlite");
    std::unique_ptr<Archive> archive = OpenOrFail(path);
    LiveFeed live(*archive);
    std::uintmax_t largest = 0;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        live.heard(i);
        std::error_code ec;
        largest = std::max(largest, std::filesystem::file_size(path + "-wal", ec));
    }
    EXPECT_TRUE(live.import->finish()) << live.import->error();
    EXPECT_EQ(archive->frameCount(), 1000);
    EXPECT_LE(largest, static_cast<std::uintmax_t>(2 * kWalSizeLimit));
}

// A reception that ends while the archive still can't be written says what is missing.
TEST_F(ArchiveTest, LiveFramesStillWaitingAtTheEndAreTheImportsError) {
    const std::string path = dir.file("a.sqlite");
    std::unique_ptr<Archive> archive = OpenOrFail(path);
    std::unique_ptr<Archive> other = OpenOrFail(path);
    LiveFeed live(*archive);
    std::string reason;
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE", reason)) << reason;
    for (std::uint32_t i = 0; i < 3; ++i) live.heard(i);
    EXPECT_FALSE(live.import->finish());
    EXPECT_NE(live.import->error().find("3 frames are not in it"), std::string::npos)
        << live.import->error();
    other->exec("ROLLBACK", reason);
}

// --- The file itself ---

TEST_F(ArchiveTest, NewerSchemaIsRefusedAndLeftUntouched) {
    const std::string path = dir.file("newer.sqlite");
    OpenOrFail(path);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // Our tables, and one the next version brings.
        const std::string sql =
            "PRAGMA journal_mode = DELETE; CREATE TABLE t(x); "
            "PRAGMA user_version = " +
            std::to_string(kArchiveSchemaVersion + 1) + ";";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const std::string before = ReadFileBytes(path);
    std::string reason;
    EXPECT_EQ(Archive::Open(path, reason), nullptr);
    EXPECT_NE(reason.find("newer version"), std::string::npos) << reason;
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

TEST_F(ArchiveTest, OtherFilesAreRefused) {
    const std::string database = dir.file("other.sqlite");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const std::string text = writeText("notes.txt", std::string(4096, 'x'));
    for (const std::string& path : {database, text}) {
        SCOPED_TRACE(path);
        const std::string before = ReadFileBytes(path);
        std::string reason;
        EXPECT_EQ(Archive::Open(path, reason), nullptr);
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(ReadFileBytes(path), before);
    }
}

// Another program's SQLite file, whatever user_version it carries, and one of ours missing a
// column: refused before anything is written, the file (and its journal mode) exactly as it was.
TEST_F(ArchiveTest, ForeignDatabaseIsRecognisedByItsTablesWhateverItsVersion) {
    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"users v1", "CREATE TABLE users(id, name); PRAGMA user_version = 1;"},
        {"users v2", "CREATE TABLE users(id, name); PRAGMA user_version = 2;"},
        {"users v3", "CREATE TABLE users(id, name); PRAGMA user_version = 3;"},
        {"users v3 in WAL",
         "PRAGMA journal_mode = WAL; CREATE TABLE users(id); PRAGMA user_version = 3;"},
        {"our names, other columns",
         "CREATE TABLE stations(id, name); CREATE TABLE sources(id, name);"
         "CREATE TABLE frames(id, x); CREATE TABLE more_receptions(frame, station, time, source);"
         "CREATE TABLE frame_keys(n, keys); PRAGMA user_version = 1;"},
        {"no tables, a version", "PRAGMA user_version = 2;"},
        // A number past ours is not a newer archive when our tables are not there.
        {"users v99", "CREATE TABLE users(id, name); PRAGMA user_version = 99;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".sqlite");
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
            // Checkpointed and closed: the main file holds everything, the WAL is gone.
            sqlite3_close(db);
        }
        const std::string before = ReadFileBytes(path);
        for (const bool readOnly : {false, true}) {
            ArchiveOptions options;
            options.readOnly = readOnly;
            std::string reason;
            EXPECT_EQ(Archive::Open(path, reason, options), nullptr);
            EXPECT_NE(reason.find("not an archive of this program"), std::string::npos) << reason;
            EXPECT_EQ(ReadFileBytes(path), before);
        }
    }
    // Each of our own versions is still taken (the upgrades' starting points).
    const std::string ours = dir.file("ours.sqlite");
    OpenOrFail(ours);
    std::string reason;
    EXPECT_NE(Archive::Open(ours, reason), nullptr) << reason;
}

// An upgrade in bounded steps: cut off half-way (a failure here, a kill in real life), it
// leaves the old version, and the next open completes it with every row done once.
TEST_F(ArchiveTest, UpgradeInBoundedStepsResumesAfterBeingCutOff) {
    const std::string path = dir.file("a.sqlite");
    {
        std::unique_ptr<Archive> archive = OpenOrFail(path);
        ArchiveImport import(*archive, {});
        import.beginSource("s");
        for (std::uint32_t i = 0; i < 10; ++i) {
            const Bytes b = NumberedBeacon(i);
            import.heard({b, b.size(), kT1 + i, ""});
        }
        ASSERT_TRUE(import.finish());
    }
    int calls = 0;
    int cutAt = 3;
    // A step after this build's schema, as the next version will bring one.
    const std::vector<SchemaUpgrade> upgrades = {
        {kArchiveSchemaVersion, [&](sqlite3* db) {
             ++calls;
             // Two frames per transaction into a table of the new schema.
             sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS done(frame INTEGER PRIMARY KEY)", nullptr,
                          nullptr, nullptr);
             sqlite3_exec(db,
                          "INSERT INTO done SELECT id FROM frames WHERE id NOT IN "
                          "(SELECT frame FROM done) ORDER BY id LIMIT 2",
                          nullptr, nullptr, nullptr);
             if (calls == cutAt) return SchemaUpgrade::Progress::Failed;
             return sqlite3_changes(db) == 0 ? SchemaUpgrade::Progress::Done
                                             : SchemaUpgrade::Progress::More;
         }}};
    ArchiveOptions options;
    options.schemaVersion = kArchiveSchemaVersion + 1;
    options.upgrades = &upgrades;
    std::string reason;
    EXPECT_EQ(Archive::Open(path, reason, options), nullptr);
    {
        std::unique_ptr<Archive> old = OpenOrFail(path);
        EXPECT_EQ(Count(*old, "PRAGMA user_version"), kArchiveSchemaVersion);
        EXPECT_EQ(Count(*old, "SELECT count(*) FROM done"), 4);  // two steps committed
    }
    cutAt = -1;
    std::unique_ptr<Archive> upgraded = OpenOrFail(path, options);
    ASSERT_NE(upgraded, nullptr);
    EXPECT_EQ(Count(*upgraded, "PRAGMA user_version"), kArchiveSchemaVersion + 1);
    EXPECT_EQ(Count(*upgraded, "SELECT count(*) FROM done"), 10);
    // A build that knows only the old version leaves the upgraded archive alone.
    upgraded.reset();
    EXPECT_EQ(Archive::Open(path, reason), nullptr);
}

// The disk fills up during a load: the load completes, the archive says why it stopped and
// keeps what was committed.
TEST_F(ArchiveTest, FullDiskEndsTheArchivingNotTheLoad) {
    CaptureBuilder capture;
    for (std::uint32_t i = 0; i < 3000; ++i) capture.addTime(At(kT1 + i)).add(NumberedBeacon(i));
    const std::string pass = write("p.kss", capture);
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    std::string reason;
    // What a full disk gives SQLite: no page beyond the file's present size.
    ASSERT_TRUE(archive->exec("PRAGMA max_page_count = 4", reason)) << reason;
    ArchiveImport import(*archive, {});
    Module1 m;
    StartLoad(m);
    NullListener listener;
    LoadSteps steps;
    steps.tap = &import;
    EXPECT_TRUE(LoadCaptures(m, {pass}, listener, steps).empty());
    EXPECT_EQ(m.BeaconCount.asNumber(), 1000);
    EXPECT_EQ(m.DroppedBeaconCount, 2000);
    EXPECT_FALSE(import.finish());
    EXPECT_NE(import.error().find("full"), std::string::npos) << import.error();
    EXPECT_EQ(IntegrityCheck(dir.file("a.sqlite")), "ok");
}

TEST_F(ArchiveTest, ReadOnlyArchiveIsRefusedWithItsReason) {
    const std::string path = dir.file("a.sqlite");
    OpenOrFail(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    // Root writes a read-only file (wine run as root too): there is nothing to refuse then.
    if (std::ofstream(path, std::ios::binary | std::ios::app)) {
        GTEST_SKIP() << "this user writes a read-only file";
    }
    std::string reason;
    EXPECT_EQ(Archive::Open(path, reason), nullptr);
    EXPECT_NE(reason.find("read-only"), std::string::npos) << reason;
    ArchiveOptions readOnly;
    readOnly.readOnly = true;
    EXPECT_NE(Archive::Open(path, reason, readOnly), nullptr) << reason;
}

// Two imports at once, each with its own connection, and a live reception beside them: every
// frame arrives, nobody fails.
TEST_F(ArchiveTest, WritersAtOnceLoseNothing) {
    const std::string path = dir.file("a.sqlite");
    OpenOrFail(path);
    constexpr std::uint32_t kEach = 20000;
    std::vector<std::string> captures;
    for (std::uint32_t c = 0; c < 2; ++c) {
        CaptureBuilder capture;
        for (std::uint32_t i = 0; i < kEach; ++i) {
            capture.addTime(At(kT1 + i)).add(NumberedBeacon(c * kEach + i));
        }
        captures.push_back(write("c" + std::to_string(c) + ".kss", capture));
    }
    std::vector<std::string> errors(3);
    std::vector<std::thread> writers;
    for (std::size_t c = 0; c < 2; ++c) {
        writers.emplace_back([&, c] {
            std::string reason;
            std::unique_ptr<Archive> archive = Archive::Open(path, reason);
            if (!archive) {
                errors[c] = reason;
                return;
            }
            const LoadResult result = LoadInto(*archive, {captures[c]});
            if (!result.archived) errors[c] = "import failed";
        });
    }
    writers.emplace_back([&] {
        std::string reason;
        std::unique_ptr<Archive> archive = Archive::Open(path, reason);
        if (!archive) {
            errors[2] = reason;
            return;
        }
        ImportSettings live;
        live.transactionPerFrame = true;
        ArchiveImport import(*archive, live);
        import.beginSource("kiss-tcp 127.0.0.1:8001");
        for (std::uint32_t i = 0; i < 200; ++i) {
            const Bytes b = NumberedBeacon(100000 + i);
            import.heard({b, b.size(), kT1 + i, ""});
        }
        import.endSource(true);
        if (!import.finish()) errors[2] = import.error();
    });
    for (std::thread& t : writers) t.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "");
    std::unique_ptr<Archive> archive = OpenOrFail(path);
    EXPECT_EQ(archive->frameCount(), 2 * kEach + 200);
    EXPECT_EQ(archive->receptionCount(), 2 * kEach + 200);
    EXPECT_EQ(IntegrityCheck(path), "ok");
}

// Two receivers of the same frames, one from the first and one from the last, each frame in a
// transaction of its own: whoever comes second finds the frame the other archived, however
// their transactions fall; also when their key tables are small, so that both merge keys into
// the index while the other writes.
TEST_F(ArchiveTest, WritersOfTheSameFramesAtOnceKeepEachOnce) {
    for (const std::size_t slots : {kKeyTableSlots, std::size_t{1024}}) {
        SCOPED_TRACE(slots);
        const std::string path = dir.file("a" + std::to_string(slots) + ".sqlite");
        OpenOrFail(path);
        constexpr std::uint32_t kFrames = 3000;
        std::vector<std::string> errors(2);
        std::vector<std::thread> writers;
        for (std::size_t w = 0; w < 2; ++w) {
            writers.emplace_back([&, w] {
                std::string reason;
                std::unique_ptr<Archive> archive = Archive::Open(path, reason);
                if (!archive) {
                    errors[w] = reason;
                    return;
                }
                ImportSettings live;
                live.transactionPerFrame = true;
                live.keyTableSlots = slots;
                ArchiveImport import(*archive, live);
                import.beginSource("kiss-tcp 127.0.0.1:800" + std::to_string(w));
                for (std::uint32_t i = 0; i < kFrames; ++i) {
                    const std::uint32_t n = w == 0 ? i : kFrames - 1 - i;
                    const Bytes b = NumberedBeacon(n);
                    import.heard({b, b.size(), kT1 + n, ""});
                }
                import.endSource(true);
                if (!import.finish()) errors[w] = import.error();
            });
        }
        for (std::thread& t : writers) t.join();
        for (const std::string& error : errors) EXPECT_EQ(error, "");
        std::unique_ptr<Archive> archive = OpenOrFail(path);
        EXPECT_EQ(archive->frameCount(), kFrames);
        EXPECT_EQ(archive->receptionCount(), kFrames);
    }
}

// An import that meets frames the archive has and frames it has not, in time order: a frame
// archived a moment ago is found again, wherever it fell among the frames read ahead.
TEST_F(ArchiveTest, KnownAndNewFramesInterleavedAreEachKeptOnce) {
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    CaptureBuilder known;
    for (std::uint32_t i = 0; i < 300; i += 2) known.addTime(At(kT1 + i)).add(NumberedBeacon(i));
    LoadInto(*archive, {write("known.kss", known)});
    ASSERT_EQ(archive->frameCount(), 150);
    CaptureBuilder mixed;
    for (std::uint32_t i = 0; i < 300; ++i) {
        mixed.addTime(At(kT1 + i)).add(NumberedBeacon(i));
        if (i % 3 == 0) mixed.addTime(At(kT1 + i)).add(NumberedBeacon(i));  // heard twice in a row
    }
    const LoadResult result = LoadInto(*archive, {write("mixed.kss", mixed)});
    EXPECT_EQ(result.last.newBeacons, 150);
    EXPECT_EQ(archive->frameCount(), 300);
    EXPECT_EQ(archive->receptionCount(), 300);
    const std::vector<Exported> all = ExportAll(*archive);
    ASSERT_EQ(all.size(), 300u);
    for (std::uint32_t i = 0; i < 300; ++i) {
        EXPECT_EQ(all[i], (Exported{kT1 + i, Kept(NumberedBeacon(i))})) << i;
    }
}

// An archive whose keys no longer fit the import's key table finds its frames in the index the
// import merges them into: every step gives what it gives with a table that holds them all.
TEST_F(ArchiveTest, FramesBeyondTheKeyTableAreFoundInTheIndex) {
    constexpr std::uint32_t kFrames = 3000;
    CaptureBuilder year, again, earlier, wrongClock, shuffled;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        year.addTime(At(kT1 + 2 * i)).add(NumberedBeacon(i));
        if (i < 1000) earlier.addTime(At(kT1 + 2 * i - 1)).add(NumberedBeacon(i));
        wrongClock.addTime(At(kT1 + 2'500'000'000 + i)).add(NumberedBeacon(i));
    }
    std::vector<std::uint32_t> order(kFrames + 500);
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(27));
    for (const std::uint32_t i : order) shuffled.addTime(At(kT1 + 2 * i)).add(NumberedBeacon(i));
    struct Step {
        const char* what;
        std::string path;
        std::string station;
    };
    const Step steps[] = {
        {"a year in time order", write("year.kss", year), "local"},
        {"the same again", write("again.kss", year), "local"},
        {"another station's, with new frames, in no order", write("shuffled.kss", shuffled), "Y"},
        {"earlier receptions: the frames move", write("earlier.kss", earlier), "Z"},
        {"a clock far ahead", write("wrong.kss", wrongClock), "local"},
        {"everything once more", write("more.kss", year), "Y"},
    };
    std::unique_ptr<Archive> small = OpenOrFail(dir.file("small.sqlite"));
    std::unique_ptr<Archive> whole = OpenOrFail(dir.file("whole.sqlite"));
    ASSERT_NE(small, nullptr);
    ASSERT_NE(whole, nullptr);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ImportSettings settings;
        settings.station = step.station;
        const LoadResult expected = LoadInto(*whole, {step.path}, settings);
        settings.keyTableSlots = 1024;
        const LoadResult result = LoadInto(*small, {step.path}, settings);
        EXPECT_TRUE(result.archived);
        EXPECT_EQ(result.last.newBeacons, expected.last.newBeacons);
        EXPECT_EQ(result.last.newReceptions, expected.last.newReceptions);
        EXPECT_EQ(small->frameCount(), whole->frameCount());
        EXPECT_EQ(small->receptionCount(), whole->receptionCount());
    }
    EXPECT_EQ(small->frameCount(), kFrames + 500);
    EXPECT_EQ(ExportAll(*small), ExportAll(*whole));
    EXPECT_GT(Count(*small, "SELECT count(*) FROM frame_index"), kFrames);
    EXPECT_EQ(IntegrityCheck(dir.file("small.sqlite")), "ok");
}

// Frames written in batches still get their places right: a capture running backwards in time,
// with many beacons in one second and that second heard again a little later, comes out in time
// order and in the order heard per second.
TEST_F(ArchiveTest, FramesOutOfTimeOrderAndManyInOneSecondKeepTheirOrder) {
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    CaptureBuilder capture;
    std::vector<Exported> expected;
    for (std::uint32_t i = 0; i < 100; ++i) {
        const std::int64_t second = kT1 + 1000 - 10 * static_cast<std::int64_t>(i);
        capture.addTime(At(second)).add(NumberedBeacon(i));
        if (i == 50) {
            for (std::uint32_t k = 0; k < 70; ++k) capture.add(NumberedBeacon(1000 + k));
        }
        if (i == 52) capture.addTime(At(kT1 + 500)).add(NumberedBeacon(2000));
    }
    for (std::uint32_t i = 100; i-- > 0;) {
        const std::int64_t second = kT1 + 1000 - 10 * static_cast<std::int64_t>(i);
        expected.push_back({second, Kept(NumberedBeacon(i))});
        if (i == 50) {
            for (std::uint32_t k = 0; k < 70; ++k)
                expected.push_back({second, Kept(NumberedBeacon(1000 + k))});
            expected.push_back({second, Kept(NumberedBeacon(2000))});
        }
    }
    const LoadResult result = LoadInto(*archive, {write("backwards.kss", capture)});
    EXPECT_EQ(result.last.newBeacons, 171);
    const std::vector<Exported> all = ExportAll(*archive);
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], expected[i]) << i;
    // Again, now with every frame known: nothing new.
    EXPECT_EQ(LoadInto(*archive, {write("again.kss", capture)}).last.newBeacons, 0);
    EXPECT_EQ(archive->frameCount(), 171);
}

// A receiver started again on its capture reads what the capture holds into the archive in
// bounded transactions (one key block per transaction), then commits each live frame at once.
TEST_F(ArchiveTest, ARestartedReceptionRereadsItsCaptureInFewTransactions) {
    constexpr std::uint32_t kEarlier = 500;
    CaptureBuilder earlier;
    for (std::uint32_t i = 0; i < kEarlier; ++i)
        earlier.addTime(At(kT1 + i)).add(NumberedBeacon(i));
    const std::string capture = write("pass.kss", earlier);
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    std::unique_ptr<Archive> reader = OpenOrFail(dir.file("a.sqlite"));
    ImportSettings live;
    live.transactionPerFrame = true;
    ArchiveImport import(*archive, live);
    Module1 m;
    StartLoad(m);
    NullListener listener;
    std::int64_t now = kT1 + 1000;
    LiveCapture reception(m, listener, [&now] { return now++; });
    reception.setTap(&import, "kiss-tcp 127.0.0.1:8001");
    ASSERT_TRUE(reception.open(capture).ok);
    EXPECT_EQ(reader->frameCount(), kEarlier);
    EXPECT_LE(Count(*reader, "SELECT count(*) FROM frame_keys"), 2);
    for (std::uint32_t i = 0; i < 3; ++i) {
        CaptureBuilder frame;
        frame.add(NumberedBeacon(kEarlier + i));
        ASSERT_TRUE(reception.feed(frame.bytes()));
        EXPECT_EQ(reader->frameCount(), kEarlier + i + 1) << "each live frame is committed";
    }
    EXPECT_TRUE(reception.close().ok);
    EXPECT_TRUE(import.finish()) << import.error();
}

// The SatNOGS line's last field is the station, wherever the chunks cut the line.
TEST_F(ArchiveTest, ExportLineStationIsTheLastField) {
    const std::string text = "2026-12-12 20:00:00|" + SatnogsHex(NumberedBeacon(1)) +
                             "||Station_1\r\n" + "2026-12-12 20:00:01|" +
                             SatnogsHex(NumberedBeacon(2)) + "\n" + "2026-12-12 20:00:02|" +
                             SatnogsHex(NumberedBeacon(3)) + "|a|b|Station_3";
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, text.size()}) {
        SCOPED_TRACE(chunk);
        ExportLineReader reader(HashKey{});
        for (std::size_t at = 0; at < text.size(); at += chunk) {
            reader.feed(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(text.data()) + at,
                std::min(chunk, text.size() - at)));
        }
        reader.finish();
        const ExportLines lines = reader.take();
        ASSERT_EQ(lines.lines.size(), 3u);
        EXPECT_EQ(lines.stations[lines.lines[0].station], "Station_1");
        EXPECT_EQ(lines.stations[lines.lines[1].station], "");
        EXPECT_EQ(lines.stations[lines.lines[2].station], "Station_3");
    }
}

TEST(ArchiveTimes, OnlyRealDatesAndTimesReadAsTimes) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"2026-12-12 20:00:00", kT1},
        {"2026-12-12 20:00:00.750", kT1},  // fractions dropped
        {"1970-01-01 00:00:00", 0},
        {"2024-02-29 00:00:00", 1709164800},
        {"2026-02-29 00:00:00", std::nullopt},
        {"2026-13-01 00:00:00", std::nullopt},
        {"2026-12-12 24:00:00", std::nullopt},
        {"2026-12-12 20:60:00", std::nullopt},
        {"2026-12-12T20:00:00", std::nullopt},
        {"2026-12-12 20:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UtcSecondsOfText(c.text), c.seconds);
        if (c.seconds) {
            EXPECT_EQ(UtcTimeText(*c.seconds), std::string(c.text).substr(0, 19));
        }
    }
    EXPECT_EQ(UtcSecondsOfDigits(20261212200000), kT1);
    EXPECT_EQ(UtcSecondsOfDigits(20261232200000), std::nullopt);
}

}  // namespace
