// Live reception without the socket: a modem's bytes cut into chunks at awkward places, recorded
// and dispatched, compared with reading the capture file that the reception wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decoding/Module1.h"
#include "input/KissReader.h"
#include "input/LiveCapture.h"
#include "output/Exports.h"
#include "support/Frames.h"
#include "support/ModemStream.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

// Every reception in these tests starts its clock here, and ExpectedCapture is given the same
// start, so the expected time records line up with the ones the reception writes.
constexpr std::int64_t kPassStart = 1797105600;  // 2026-12-12 20:00:00 UTC

TEST(UtcTimeText, CalendarDateAndTimeOfDay) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00:00"},
        {kPassStart, "2026-12-12 20:00:00"},
        {951782400 - 1, "2000-02-28 23:59:59"},
        {951782400 + 86399, "2000-02-29 23:59:59"},  // a leap day of a 400th year
        {951868800, "2000-03-01 00:00:00"},
        {4107542400, "2100-03-01 00:00:00"},  // 2100 has no 29 February
        {253402300799, "9999-12-31 23:59:59"},
        {-1, "1969-12-31 23:59:59"},
    };
    // Each case converts its seconds and compares the text; the streamed seconds value labels any
    // failing case. The 951782400 cases sit one second before, at the end of, and just after the
    // leap day its neighbours bracket, and -1 checks that times before the epoch still fall back
    // into the previous day.
    for (const Case& c : cases) EXPECT_EQ(UtcTimeText(c.seconds), c.text) << c.seconds;
}

// What a reception or a load leaves for the view and the exports to read.
struct LoadResult {
    std::string beaconCount;
    std::int32_t extended = 0;
    std::int32_t dropped = 0;
    std::string csv;
    std::vector<std::string> hexLog;
    std::string callSign;
    std::string frameTime;
};

// Gathers what a view and the exports would read after a reception or a load. The CSV is built
// with the module's own beacon count and '.' as decimal separator, and the call sign is the last
// one the listener was given, or empty when none was.
LoadResult ResultOf(const Module1& m, const RecordingListener& listener) {
    LoadResult r;
    r.beaconCount = m.BeaconCount.asText();
    r.extended = m.ExtendedBeaconCount;
    r.dropped = m.DroppedBeaconCount;
    r.csv = BuildCsv(m.Beacons, m.BeaconCount.asNumber(), ChannelCaptions(), '.');
    r.hexLog = listener.hexLog;
    r.callSign = listener.callSigns.empty() ? std::string() : listener.callSigns.back();
    r.frameTime = m.FrameTime;
    return r;
}

// Compares field by field rather than the whole struct, so a failure names the part that differs.
void ExpectSameLoad(const LoadResult& live, const LoadResult& file) {
    EXPECT_EQ(live.beaconCount, file.beaconCount);
    EXPECT_EQ(live.extended, file.extended);
    EXPECT_EQ(live.dropped, file.dropped);
    EXPECT_EQ(live.csv, file.csv);
    EXPECT_EQ(live.hexLog, file.hexLog);
    EXPECT_EQ(live.callSign, file.callSign);
    EXPECT_EQ(live.frameTime, file.frameTime);
}

// "Open Kiss File" of one capture.
LoadResult LoadOf(const std::string& path) {
    // StartLoad has to run before ReadKissFile, as the fixture constructor does for the live
    // module. EXPECT_TRUE is used instead of ASSERT_TRUE because gtest's ASSERT macros only work
    // in functions returning void.
    Module1 m;
    RecordingListener listener;
    StartLoad(m);
    EXPECT_TRUE(ReadKissFile(m, path, listener).ok);
    return ResultOf(m, listener);
}

class LiveCaptureTest : public ::testing::Test {
  protected:
    // Prepares the module once per test, so every test's live reception dispatches into a module
    // ready for a load.
    LiveCaptureTest() { StartLoad(m); }

    // Feeds the chunks into a reception into capturePath and closes it.
    void receive(const std::vector<Bytes>& chunks) {
        // The clock starts at kPassStart and hands out later ticks as it is asked, which the
        // cut-off and moved-capture tests below rely on when they compute expected times.
        LiveCapture live(m, listener, TickingClock{kPassStart});
        ASSERT_TRUE(live.open(capturePath).ok);
        for (const Bytes& chunk : chunks) ASSERT_TRUE(live.feed(chunk));
        ASSERT_TRUE(live.close().ok);
        // Counts are copied after close so they cover the whole reception, including anything
        // close itself settles.
        counts = live.counts();
    }
    std::string captureBytes() const { return ReadFileBytes(capturePath); }
    static std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

    TempDir dir;
    // dir is declared above this member, so it is constructed first and its file() can be called
    // in this initializer.
    std::string capturePath = dir.file("live.kss");
    Module1 m;
    RecordingListener listener;
    LiveCounts counts;
};

struct CutCase {
    const char* name;
    // Takes the stream's bytes and returns the offsets to cut at; the captureless lambdas in the
    // table convert to this plain function pointer.
    std::vector<std::size_t> (*cuts)(const Bytes&);
};

// "whole" returns no cuts, so the stream arrives in one feed; "at_random" uses seed 7 and a cut
// for every 50 bytes of stream, so a 5000-byte stream gets 100 random cuts.
const CutCase kCutCases[] = {
    {"whole", [](const Bytes&) { return std::vector<std::size_t>{}; }},
    {"one_byte_at_a_time", CutsEveryByte},
    {"inside_every_escape_pair", CutsInsideEscapePairs},
    {"between_and_after_fends", CutsAroundFends},
    {"at_random", [](const Bytes& c) { return CutsAtRandom(c, 7, c.size() / 50); }},
};

class LiveCaptureCuts : public LiveCaptureTest, public ::testing::WithParamInterface<CutCase> {};

// The stream holds 12 beacons, one of them extended, among other frames. recorded is checked
// against every frame of the stream, while beacons and BeaconCount stay at 12. The same run is
// then compared with a fresh load of the file it wrote.
TEST_P(LiveCaptureCuts, RecordsAndDispatchesWhatReadingTheCaptureGives) {
    const ModemStream stream = MakeModemStream(12, 3);
    receive(ChunksOf(stream.content, GetParam().cuts(stream.content)));

    EXPECT_EQ(captureBytes(), Text(ExpectedCapture(stream.frames, kPassStart)));
    EXPECT_EQ(counts.recorded, static_cast<std::int64_t>(stream.frames.size()));
    EXPECT_EQ(counts.beacons, 12);
    EXPECT_EQ(m.BeaconCount.asNumber(), 12);
    EXPECT_EQ(m.ExtendedBeaconCount, 1);
    ExpectSameLoad(ResultOf(m, listener), LoadOf(capturePath));
}

// The name generator uses each case's name, so failures show which way the stream was cut.
INSTANTIATE_TEST_SUITE_P(Chunks, LiveCaptureCuts, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The stream lambdas append each beacon as a CSV line with ',' separators, once for the live path
// and once for a file read.
TEST_F(LiveCaptureTest, BeaconStreamGetsWhatReadingTheCaptureStreams) {
    const ModemStream stream = MakeModemStream(5, 11);
    std::string liveCsv, fileCsv;
    const BeaconStream toLiveCsv = [&](const BeaconRecord& b) {
        AppendCsvBeaconLine(liveCsv, b, ',');
    };
    const BeaconStream toFileCsv = [&](const BeaconRecord& b) {
        AppendCsvBeaconLine(fileCsv, b, ',');
    };
    {
        // The reception is scoped and never closed explicitly: leaving the braces destroys it, and
        // the capture must be complete on disk for the file read below.
        LiveCapture live(m, listener, TickingClock{kPassStart}, &toLiveCsv);
        ASSERT_TRUE(live.open(capturePath).ok);
        for (const Bytes& chunk : ChunksOf(stream.content, CutsInsideEscapePairs(stream.content)))
            live.feed(chunk);
    }
    // With a beacon stream, beacons go to the lambda instead of the module, so the count stays
    // zero.
    EXPECT_EQ(m.BeaconCount.asNumber(), 0) << "a stream bypasses the store";
    Module1 fresh;
    StartLoad(fresh);
    ASSERT_TRUE(ReadKissFile(fresh, capturePath, listener, &toFileCsv).ok);
    EXPECT_EQ(liveCsv, fileCsv);
    // Five beacons give five CRLF-terminated lines; equal CSV strings alone would also pass if
    // both sides were empty.
    EXPECT_EQ(SplitCrLfLines(liveCsv).size(), 5u);
}

// Of the seven frames, only beacon (port 0) and fromPort1 (port 1) are data frames and get
// recorded, which gives 2. The other five are counted as other commands: the peer's time frame, TX
// delay 0x01, set hardware 0x06, return 0xFF, and the 0x2C command on port 2.
TEST_F(LiveCaptureTest, OnlyDataFramesAreRecordedWhateverThePortAndOtherCommandsAreCounted) {
    Bytes beacon = MakeBeaconFrame(ChannelValues{});
    Bytes fromPort1 = beacon;
    fromPort1[0] = 0x10;  // the high nibble is the modem's port
    Bytes peerTime = MakeTimeFrame("1999-01-01 00:00:00");
    Bytes txDelay = {0x01, 50};
    Bytes setHardware = {0x06, 1, 2};
    Bytes returnCommand = {0xFF};
    Bytes port2Command = beacon;
    port2Command[0] = 0x2C;
    CaptureBuilder wire;
    for (const Bytes& frame :
         {peerTime, beacon, txDelay, fromPort1, setHardware, returnCommand, port2Command})
        wire.add(frame);
    receive({wire.bytes()});

    EXPECT_EQ(captureBytes(), Text(ExpectedCapture({beacon, fromPort1}, kPassStart)));
    EXPECT_EQ(counts.recorded, 2);
    EXPECT_EQ(counts.otherCommands, 5);
    EXPECT_EQ(m.BeaconCount.asNumber(), 2);
    // Slot 1 carries the clock's start time, not the 1999 text from the peer's time frame.
    EXPECT_EQ(m.Beacons.slot(1)->Time, "2026-12-12 20:00:00") << "the peer's time frame is ignored";
    ExpectSameLoad(ResultOf(m, listener), LoadOf(capturePath));
}

TEST_F(LiveCaptureTest, FrameCutOffByALostConnectionIsDroppedAndSoIsItsTailOnTheNext) {
    const Bytes first = MakeBeaconFrame(ChannelValues{});
    ChannelValues values{};
    values[0] = 4.5;
    const Bytes second = MakeBeaconFrame(values);
    CaptureBuilder wire;
    wire.add(first).add(second);
    const Bytes& bytes = wire.bytes();
    // The loss comes inside the second frame; the next connection starts with its tail (a peer
    // that resends half a frame), then sends it whole.
    struct Case {
        // Offset into the wire bytes where the first connection ends.
        std::size_t lostAt;
        std::int64_t cutOff;  // the frame, and a tail before the next connection's first FEND
    };
    // Losing the link 40 bytes before the end leaves a tail with data, which is counted as a
    // second cut-off piece. Losing it one byte before the end gives only the interrupted frame.
    for (const Case c : {Case{bytes.size() - 40, 2}, Case{bytes.size() - 1, 1}}) {
        const std::size_t lostAt = c.lostAt;
        SCOPED_TRACE(lostAt);
        // Each case reuses the path; without removing it, the earlier case's capture would be read
        // and appended to, as the append test below shows.
        std::filesystem::remove(capturePath);
        Module1 state;
        StartLoad(state);
        RecordingListener log;
        LiveCapture live(state, log, TickingClock{kPassStart});
        ASSERT_TRUE(live.open(capturePath).ok);
        // The first connection delivers the whole first frame and part of the second.
        live.feed(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(lostAt)));
        live.connectionLost();
        live.feed(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(lostAt), bytes.end()));
        CaptureBuilder again;
        again.add(second);
        // The second frame is sent whole again, so the capture ends up with each frame exactly
        // once.
        live.feed(again.bytes());
        ASSERT_TRUE(live.close().ok);

        EXPECT_EQ(live.counts().cutOff, c.cutOff);
        EXPECT_EQ(captureBytes(), Text(ExpectedCapture({first, second}, kPassStart)));
        EXPECT_EQ(state.BeaconCount.asNumber(), 2);
    }
}

TEST_F(LiveCaptureTest, APieceLongerThanTheLimitIsDiscardedUpToItsFend) {
    struct Case {
        const char* name;
        std::size_t length;  // of the piece, un-escaped
        std::size_t chunk;   // bytes per feed
        bool recorded;
    };
    // The first three cases send one mebibyte in differently sized feeds; the last two straddle
    // kLiveFrameLimit, where only a piece of exactly the limit is kept.
    const Case cases[] = {
        {"a megabyte in one chunk", 1 << 20, 1 << 21, false},
        {"a megabyte in 4 KiB chunks", 1 << 20, 4096, false},
        {"a megabyte byte by byte", 1 << 20, 1, false},
        {"one byte over the limit", kLiveFrameLimit + 1, 1000, false},
        {"exactly the limit", kLiveFrameLimit, 1000, true},
    };
    const Bytes beacon = MakeBeaconFrame(ChannelValues{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(capturePath);
        Module1 state;
        StartLoad(state);
        RecordingListener log;
        // The piece carries no FEND of its own (and so no escape), then a beacon follows.
        Bytes piece(c.length, 0x41);
        // A leading zero makes the piece a data frame on port 0, so when it fits the limit it is
        // recorded like any frame.
        piece[0] = 0;
        CaptureBuilder wire;
        wire.add(piece).add(beacon);
        const Bytes& bytes = wire.bytes();
        LiveCapture live(state, log, TickingClock{kPassStart});
        ASSERT_TRUE(live.open(capturePath).ok);
        // Slices the wire into chunk-sized spans, the last one shorter. A chunk of 1 << 21 exceeds
        // the whole wire, so that case arrives in one feed.
        for (std::size_t at = 0; at < bytes.size(); at += c.chunk) {
            const std::size_t end = std::min(bytes.size(), at + c.chunk);
            live.feed(std::span<const std::uint8_t>(bytes.data() + at, end - at));
        }
        ASSERT_TRUE(live.close().ok);

        EXPECT_EQ(live.counts().oversized, c.recorded ? 0 : 1);
        const std::vector<Bytes> expected =
            c.recorded ? std::vector<Bytes>{piece, beacon} : std::vector<Bytes>{beacon};
        EXPECT_EQ(captureBytes(), Text(ExpectedCapture(expected, kPassStart)));
        // The beacon after the piece is dispatched in every case; a recorded piece is not counted
        // as a beacon.
        EXPECT_EQ(state.BeaconCount.asNumber(), 1);
    }
}

// The earlier capture holds a time frame, one beacon and one extended-size data frame. It must be
// read before the stream is added.
TEST_F(LiveCaptureTest, AnExistingCaptureIsReadFirstAndAppendedTo) {
    CaptureBuilder earlier;
    earlier.addTime("2026-12-12 19:00:00").add(MakeBeaconFrame(ChannelValues{}));
    earlier.add(MakeDataFrame(kExtendedBeaconFrameSize));
    ASSERT_TRUE(earlier.writeTo(capturePath));
    const ModemStream stream = MakeModemStream(3, 5);
    receive({stream.content});

    const Bytes added = ExpectedCapture(stream.frames, kPassStart);
    // The earlier bytes stay unchanged at the front, and the reception's records follow them.
    EXPECT_EQ(captureBytes(), Text(earlier.bytes()) + Text(added));
    // One earlier beacon plus the stream's three give 4; the stream adds one extended beacon to
    // the earlier one, giving 2.
    EXPECT_EQ(m.BeaconCount.asNumber(), 4);
    EXPECT_EQ(m.ExtendedBeaconCount, 2);
    ExpectSameLoad(ResultOf(m, listener), LoadOf(capturePath));
}

TEST_F(LiveCaptureTest, ACaptureThatCannotBeOpenedSaysWhyAndDispatchesNothing) {
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };
    // The folder must exist before the cases so opening it as a capture fails for that reason.
    std::filesystem::create_directory(dir.file("folder"));
    const Case cases[] = {
        {"a folder", dir.file("folder"), "is a folder"},
        {"in a missing folder", dir.file("missing/live.kss"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveCapture live(m, listener, TickingClock{kPassStart});
        const LiveOutcome outcome = live.open(c.path);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.reason, c.reason);
        // After a failed open, feed returns false and nothing reaches the module.
        EXPECT_FALSE(live.feed(MakeModemStream(1, 1).content));
        EXPECT_EQ(m.BeaconCount.asNumber(), 0);
    }
}

}  // namespace

// A capture cut off in the middle of a record (a full disk, a size limit, a crash) ends in a
// piece without its closing FEND. The next record's opening FEND would close that piece into a
// frame: a phantom beacon of garbage values under an old time. The piece goes to a file of its own.
TEST_F(LiveCaptureTest, ACutOffEndIsMovedAsideBeforeAnythingIsAppended) {
    CaptureBuilder whole;
    whole.addTime("2026-12-12 19:00:00").add(MakeBeaconFrame(ChannelValues{}));
    std::mt19937 rng(3);
    // A beacon with random values (seed 3) is escaped as on the wire, and its first 40 bytes are
    // the cut-off part.
    const Bytes beacon = KissEscape(MakeBeaconFrame(RandomChannelValues(rng)));
    struct Case {
        const char* name;
        Bytes before;  // the whole records
        Bytes cutOff;  // what follows the last FEND
    };
    const Case cases[] = {
        {"a beacon cut in the middle", whole.bytes(), Bytes(beacon.begin(), beacon.begin() + 40)},
        {"a time frame cut in its text", whole.bytes(),
         Bytes{kTimeFrameCommand, '2', '0', '2', '6', '-', '1'}},
        {"no FEND at all", Bytes{}, Bytes{0x00, 0x86, 0xA2, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The moved piece gets the same name in every case because the clock restarts, so the
        // directory is wiped to keep the previous case's file out of the way.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        Bytes content = c.before;
        // The "no FEND at all" case has no whole records, so the whole file is the cut-off piece.
        if (!content.empty()) content.push_back(kFend);  // the opening FEND of the cut record
        content.insert(content.end(), c.cutOff.begin(), c.cutOff.end());
        ASSERT_TRUE(CaptureBuilder().addRaw(content).writeTo(capturePath));
        // receive uses the fixture's module and listener, so both are reset to read this case's
        // capture alone.
        m = Module1();
        StartLoad(m);
        listener = RecordingListener();
        const ModemStream stream = MakeModemStream(2, 11);
        receive({stream.content});

        Bytes kept = c.before;
        if (!kept.empty()) kept.push_back(kFend);
        // The clock's first tick names the moved piece; the frames follow it.
        const std::string torn = capturePath + ".torn-20261212T200000Z";
        EXPECT_EQ(captureBytes(),
                  Text(kept) + Text(ExpectedCapture(stream.frames, kPassStart + 1)));
        EXPECT_EQ(ReadFileBytes(torn), Text(c.cutOff));
        ExpectSameLoad(ResultOf(m, listener), LoadOf(capturePath));
        // Exactly one message, announcing the move, is given per case.
        ASSERT_EQ(listener.messages.size(), 1u);
        EXPECT_NE(listener.messages[0].text.find("moved to " + torn), std::string::npos)
            << listener.messages[0].text;
    }
}

// A capture deleted, moved away or replaced while frames arrive: the frames after it go into a
// new capture at the path, never into a file that nobody can find.
TEST_F(LiveCaptureTest, ACaptureThatLeftItsPathIsStartedAgainThere) {
#ifdef _WIN32
    GTEST_SKIP() << "an open file can't be deleted or replaced on Windows";
#endif
    struct Case {
        const char* name;
        // Makes the capture leave its path between the two feeds; the TempDir lets moves and
        // replacements use files beside it.
        void (*leave)(const std::string& path, const TempDir& dir);
    };
    const Case cases[] = {
        {"deleted", [](const std::string& path, const TempDir&) { std::filesystem::remove(path); }},
        {"moved away",
         [](const std::string& path, const TempDir& dir) {
             std::filesystem::rename(path, dir.file("elsewhere.kss"));
         }},
        {"replaced",
         [](const std::string& path, const TempDir& dir) {
             ASSERT_TRUE(CaptureBuilder()
                             .addTime("2026-12-11 10:00:00")
                             .add(MakeBeaconFrame(ChannelValues{}))
                             .writeTo(dir.file("other.kss")));
             std::filesystem::rename(dir.file("other.kss"), path);
         }},
    };
    const ModemStream first = MakeModemStream(2, 12);
    const ModemStream second = MakeModemStream(3, 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a capture at the path.
        std::filesystem::remove(capturePath);
        RecordingListener said;
        Module1 state;
        StartLoad(state);
        LiveCapture live(state, said, TickingClock{kPassStart});
        ASSERT_TRUE(live.open(capturePath).ok);
        ASSERT_TRUE(live.feed(first.content));
        c.leave(capturePath, dir);
        // What stands at the path once the capture has left it: the replacement's records in the
        // "replaced" case.
        const std::string before = ReadFileBytes(capturePath);
        ASSERT_TRUE(live.feed(second.content));
        ASSERT_TRUE(live.close().ok) << live.error();

        // The clock ticked once for each frame of the first stream, so the second stream's records
        // start that many seconds later.
        const auto secondStart = kPassStart + static_cast<std::int64_t>(first.frames.size());
        // The second stream's frames follow whatever stood at the path when they arrived, never
        // the file that left it.
        EXPECT_EQ(ReadFileBytes(capturePath),
                  before + Text(ExpectedCapture(second.frames, secondStart)));
        ASSERT_EQ(said.messages.size(), 1u);
        EXPECT_NE(said.messages[0].text.find("a new capture is started there"), std::string::npos)
            << said.messages[0].text;
    }
}

TEST_F(LiveCaptureTest, ACaptureDeletedAfterItsLastFrameIsNotReportedAsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "an open file can't be deleted on Windows";
#endif
    LiveCapture live(m, listener, TickingClock{kPassStart});
    ASSERT_TRUE(live.open(capturePath).ok);
    ASSERT_TRUE(live.feed(MakeModemStream(1, 14).content));
    std::filesystem::remove(capturePath);
    // The capture is gone at close, so close fails with the reason shown, even though every frame
    // was written.
    const LiveOutcome closed = live.close();
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.reason, "it was deleted, moved away or replaced during the reception");
}
