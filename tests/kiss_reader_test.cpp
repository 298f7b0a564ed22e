/*
 * Tests the KISS byte reader at two levels: KissFrameReader, which splits a byte stream at 192
 * (FEND) bytes, undoes the 219-220 and 219-221 escape pairs and hands each finished frame to a
 * callback, and the functions that feed those frames into a Module1 and a listener. The chunk
 * tests run every case through both scan modes and through several ways of cutting the content
 * into chunks, and compare the results against SplitKissFrames or ReferenceKissFrames, so a result
 * must not depend on where chunk edges fall. The KissReaderTest fixture keeps one Module1, one
 * listener and one temporary folder for each test, so successive process and load calls within a
 * test build on the state that earlier calls left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "decoding/Channels.h"
#include "input/KissReader.h"
#include "support/Frames.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

using ByteList = std::vector<std::uint8_t>;

// The cases cover both ends of the byte range and the 9/10 and 15/16 boundaries, where a digit
// turns into a letter or a second digit begins. The streamed int(c.byte) names the failing case,
// since a uint8_t would print as a character.
TEST(HexByte, TwoUpperCaseDigits) {
    struct Case {
        std::uint8_t byte;
        const char* text;
    };
    const Case cases[] = {{0, "00"},  {9, "09"},   {10, "0A"}, {15, "0F"},
                          {16, "10"}, {171, "AB"}, {255, "FF"}};
    for (const auto& c : cases) EXPECT_EQ(HexByte(c.byte), c.text) << int(c.byte);
}

using Scan = KissFrameReader::Scan;
// Every reader test runs once per scan mode, so the Fastest path is checked against the Scalar one
// on the same input.
constexpr Scan kScans[] = {Scan::Fastest, Scan::Scalar};

// Holds what one read delivered: frames[i] is what the callback was given for frame i, and
// lengths[i] is that frame's full unescaped length. The length can exceed the kept bytes when a
// keep limit is set.
struct Reading {
    std::vector<ByteList> frames;  // the kept bytes of each
    std::vector<std::uint64_t> lengths;
};

// The reader's frames with the content cut into chunks at the given places.
Reading ReadCut(const ByteList& content, const std::vector<std::size_t>& cuts, Scan scan,
                std::size_t keepLimit = KissFrameReader::kKeepAll) {
    Reading reading;
    // For every frame, the callback checks that exactly min(length, keepLimit) bytes were kept.
    // For example, a 600-byte frame read with a limit of 513 delivers 513 bytes and a length of
    // 600.
    KissFrameReader reader(
        [&](std::span<const std::uint8_t> kept, std::uint64_t length) {
            EXPECT_EQ(kept.size(), std::min<std::uint64_t>(length, keepLimit));
            reading.frames.emplace_back(kept.begin(), kept.end());
            reading.lengths.push_back(length);
        },
        keepLimit, scan);
    // The cuts must be ascending and no larger than content.size(), because each feed covers the
    // range [from, cut). For example, cuts {2, 5} on 8 bytes give chunks of 2, 3 and 3 bytes.
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        reader.feed(std::span<const std::uint8_t>(content.data() + from, cut - from));
        from = cut;
    }
    // The last feed takes whatever remains, which can be nothing when the final cut equals the
    // size, and finish() then ends the read.
    reader.feed(std::span<const std::uint8_t>(content.data() + from, content.size() - from));
    reader.finish();
    return reading;
}

// Returns the frame contents only, for tests that need not check lengths; it uses the Fastest scan
// unless told otherwise.
std::vector<ByteList> ReadInChunks(const ByteList& content, const std::vector<std::size_t>& cuts,
                                   Scan scan = Scan::Fastest) {
    return ReadCut(content, cuts, scan).frames;
}

TEST(KissFrameReader, UndoesEscapesAsAPairOrLeavesALone219) {
    struct Case {
        ByteList in;
        ByteList out;
    };
    // Decoding runs left to right over the input bytes only. In {219, 219, 220}, the first 219 is
    // followed by another 219, so it stays as it is, and the second 219 pairs with the 220 to give
    // 192.
    const Case cases[] = {
        {{219, 220}, {192}},
        {{219, 221}, {219}},
        {{219, 221, 220}, {219, 220}},  // a produced 219 starts no escape
        {{219, 220, 221}, {192, 221}},
        {{219, 221, 221}, {219, 221}},
        {{219, 65}, {219, 65}},
        {{1, 2, 219}, {1, 2, 219}},  // a 219 that ends the frame stays
        {{219, 219, 220}, {219, 192}},
        {{1, 219, 220, 2, 219, 221, 3}, {1, 192, 2, 219, 3}},
        {{7}, {7}},
    };
    for (const auto& c : cases) {
        // Each input is wrapped in a 192 on both sides, so it forms exactly one frame and the
        // expected result is a single list.
        ByteList content{192};
        content.insert(content.end(), c.in.begin(), c.in.end());
        content.push_back(192);
        // Whole, and cut after every byte: a pair split between two chunks is still a pair.
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < content.size(); ++i) everyByte.push_back(i);
        // The empty cut list reads the content as one chunk, while everyByte feeds it one byte at
        // a time.
        for (const auto& cuts : {std::vector<std::size_t>{}, everyByte}) {
            for (Scan scan : kScans) {
                EXPECT_EQ(ReadInChunks(content, cuts, scan), std::vector<ByteList>{c.out})
                    << ::testing::PrintToString(c.in) << " in " << cuts.size() + 1 << " chunks";
            }
        }
    }
}

TEST(KissFrameReader, SplitsAtFendAndDropsTheTail) {
    struct Case {
        const char* name;
        ByteList content;
        std::vector<ByteList> frames;
    };
    // Bytes before the first 192 still form a frame once a 192 closes them. Runs of adjacent 192s
    // yield no empty frames. Bytes after the last 192 yield nothing, even when they end in an
    // unfinished escape.
    const Case cases[] = {
        {"empty file", {}, {}},
        {"no 192", {1, 2, 3}, {}},
        {"only 192s", {192, 192, 192}, {}},
        {"framed", {192, 1, 2, 192}, {{1, 2}}},
        {"closed without opening", {1, 2, 192}, {{1, 2}}},
        {"unterminated tail", {192, 1, 2}, {}},
        {"unterminated escape at the end", {192, 1, 219}, {}},
        {"double 192 at the start", {192, 192, 1, 192}, {{1}}},
        {"tail after frames", {192, 1, 192, 192, 2, 3, 192, 4, 5}, {{1}, {2, 3}}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitKissFrames(c.content), c.frames) << c.name;
}

TEST(KissFrameReader, AgreesWithAByteByByteReadingForEveryWayOfCuttingTheContent) {
    // Dense and sparse contents over the special bytes, cut at random places, one byte at a time
    // and not at all: FENDs and escape pairs on chunk edges, frames over many chunks and frames
    // longer than a SIMD block all occur.
    struct Alphabet {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // About two thirds of the dense alphabet's bytes are special and one in ten of the sparse
    // one's. The third alphabet has no 192, so its only frame comes from the 192 appended on even
    // rounds.
    const Alphabet alphabets[] = {
        {"dense", {192, 219, 220, 221, 65, 0}},
        {"sparse",
         {192, 219, 220, 221, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
          17,  18,  19,  20,  21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36}},
        {"pairs, no FEND but the last", {219, 220, 221, 219, 65}},
    };
    // A fixed seed makes any failing content repeat on every run.
    std::mt19937 rng(11);
    for (const Alphabet& a : alphabets) {
        for (int round = 0; round < 3000; ++round) {
            // The content is up to 399 bytes long. Even rounds end in a 192, so their final frame
            // is closed; odd rounds leave a tail that the reader must not deliver differently from
            // the reference.
            ByteList content(rng() % 400);
            for (auto& b : content) b = a.bytes[rng() % a.bytes.size()];
            if (round % 2 == 0) content.push_back(192);
            const std::vector<ByteList> expected = ReferenceKissFrames(content);

            std::vector<std::size_t> randomCuts, everyByte;
            for (std::size_t i = 1; i < content.size(); ++i) {
                everyByte.push_back(i);
                // About one byte boundary in eight becomes a cut.
                if (rng() % 8 == 0) randomCuts.push_back(i);
            }
            for (Scan scan : kScans) {
                // ASSERT stops at the first disagreement, so a broken reader reports one content
                // instead of thousands.
                ASSERT_EQ(ReadInChunks(content, {}, scan), expected) << a.name;
                ASSERT_EQ(ReadInChunks(content, randomCuts, scan), expected)
                    << a.name << ": " << ::testing::PrintToString(content);
                // Reading one byte at a time costs one feed per byte, so it runs only on every
                // tenth round.
                if (round % 10 == 0) {
                    ASSERT_EQ(ReadInChunks(content, everyByte, scan), expected) << a.name;
                }
            }
        }
    }
}

TEST(KissFrameReader, KeepsAtMostTheLimitOfEachFrameAndCountsTheRest) {
    // Long frames, sparse and dense in escapes, cut anywhere: each frame's first bytes up to the
    // limit are kept and its whole length is counted, however the chunks fall.
    std::mt19937 rng(5);
    const std::uint8_t alphabet[] = {192, 219, 220, 221, 65, 0};
    // specialsInTen sets how many bytes in ten are drawn from the six-byte alphabet rather than
    // set to 65. With 1, frames are long and escapes rare; with 8, frames break and escape often.
    for (int specialsInTen : {1, 8}) {
        for (std::size_t limit :
             {std::size_t{1}, std::size_t{7}, std::size_t{40}, std::size_t{513}}) {
            for (int round = 0; round < 300; ++round) {
                ByteList content(rng() % 2000);
                for (auto& b : content) {
                    b = static_cast<int>(rng() % 10) < specialsInTen ? alphabet[rng() % 6] : 65;
                }
                std::vector<std::size_t> cuts;
                for (std::size_t i = 1; i < content.size(); ++i) {
                    if (rng() % 50 == 0) cuts.push_back(i);
                }
                // The expected result truncates each reference frame after unescaping, so the
                // limit counts decoded bytes, not raw ones, while lengths keep the untruncated
                // size.
                Reading expected;
                for (ByteList& f : ReferenceKissFrames(content)) {
                    expected.lengths.push_back(f.size());
                    f.resize(std::min(f.size(), limit));
                    expected.frames.push_back(f);
                }
                for (Scan scan : kScans) {
                    const Reading got = ReadCut(content, cuts, scan, limit);
                    ASSERT_EQ(got.frames, expected.frames) << limit;
                    ASSERT_EQ(got.lengths, expected.lengths) << limit;
                }
            }
        }
    }
}

// process hands bytes straight to ProcessKissBytes. load first writes the capture into the
// temporary folder and reads it back through ReadKissFile, which covers the file path. A failed
// ASSERT inside load returns from load only.
class KissReaderTest : public ::testing::Test {
  protected:
    void process(const ByteList& content) { ProcessKissBytes(m, content, listener); }
    void process(const CaptureBuilder& capture) { process(capture.bytes()); }
    void load(const CaptureBuilder& capture, const std::string& name = "capture.kss") {
        ASSERT_TRUE(capture.writeTo(dir.file(name)));
        ReadKissFile(m, dir.file(name), listener);
    }

    // These members live for the whole test, so every process or load call sees what the earlier
    // ones left in m and the listener.
    Module1 m;
    RecordingListener listener;
    TempDir dir;
};

TEST_F(KissReaderTest, FramelessContentChangesNothing) {
    // Marker values go in first, so any frame that slipped through would overwrite them. The
    // contents cover an empty file, no 192, only 192s and an unterminated frame.
    m.FrameLength = 42;
    m.FrameTime = "kept";
    for (const ByteList& content :
         {ByteList{}, ByteList{1, 2, 3, 9}, ByteList{192, 192}, ByteList{192, 0, 1, 2}}) {
        process(content);
    }
    EXPECT_TRUE(listener.callSigns.empty());
    EXPECT_EQ(m.FrameLength, 42);
    EXPECT_EQ(m.FrameTime, "kept");
    EXPECT_TRUE(m.BeaconCount.isEmpty());
}

TEST_F(KissReaderTest, FrameHexCoversTheFrame) {
    // A two-byte frame shows the hex form: each byte becomes two upper-case digits and a space,
    // six characters in all.
    process(CaptureBuilder().add(ByteList{0, 171}));
    EXPECT_EQ(m.FrameLength, 2);
    EXPECT_EQ(FrameHex(m), "00 AB ");
}

TEST_F(KissReaderTest, LengthIsTakenAfterUnescaping) {
    ChannelValues values{};
    values[0] = 0.192;  // raw 192: one escape in the field
    // The escape for the raw 192 adds one byte, so the 92 escaped bytes decode to 91, the beacon
    // length, and the frame still counts as a beacon.
    ByteList beacon = MakeBeaconFrame(values);
    ASSERT_EQ(KissEscape(beacon).size(), 92u);

    ByteList shortFrame = MakeDataFrame(90);
    // Clearing every 192 and 219 and then placing one 192 at index 30 leaves exactly one escape.
    // The 90-byte frame therefore escapes to 91 bytes, the beacon length, yet must not count as a
    // beacon.
    std::replace_if(
        shortFrame.begin(), shortFrame.end(), [](std::uint8_t b) { return b == 192 || b == 219; },
        0);
    shortFrame[30] = 192;
    ASSERT_EQ(KissEscape(shortFrame).size(), 91u);

    process(CaptureBuilder().add(beacon).add(shortFrame));
    EXPECT_EQ(m.BeaconCount.asNumber(), 1);
    EXPECT_EQ(m.Beacons.slot(1)->Value[0], 0.192);
    EXPECT_EQ(listener.hexLog.size(), 1u);
    // The label is set once, when the read ends, with the latest data frame's call sign.
    EXPECT_EQ(listener.callSigns.size(), 1u);
    // FrameLength reflects the last frame read, the 90-byte one.
    EXPECT_EQ(m.FrameLength, 90);
}

TEST_F(KissReaderTest, DataFramesByLength) {
    struct Case {
        std::size_t length;
        int beacons;
        int extended;
    };
    // Only 91 counts as a beacon and only 106 as an extended beacon; the lengths on either side
    // count as neither. A hex line is logged only for a beacon, but every length still reports its
    // call sign.
    const Case cases[] = {{90, 0, 0},  {91, 1, 0},  {92, 0, 0},
                          {105, 0, 0}, {106, 0, 1}, {107, 0, 0}};
    for (const auto& c : cases) {
        // A fresh module and listener per case keep counts from adding up across lengths.
        Module1 fresh;
        RecordingListener rec;
        ProcessKissBytes(fresh, CaptureBuilder().add(MakeDataFrame(c.length, "AB1CD")).bytes(),
                         rec);
        EXPECT_EQ(fresh.BeaconCount.asNumber(), c.beacons) << c.length;
        EXPECT_EQ(fresh.ExtendedBeaconCount, c.extended) << c.length;
        EXPECT_EQ(rec.hexLog.size(), static_cast<std::size_t>(c.beacons)) << c.length;
        EXPECT_EQ(rec.callSigns, std::vector<std::string>{"AB1CD"}) << c.length;
    }
}

TEST_F(KissReaderTest, TimeFrameIsNeverDecoded) {
    // The time frames are padded to the beacon length and the extended length, 91 and 106. They
    // still only set FrameTime, the later one winning, and add no beacon, call sign or hex line.
    ByteList timeFrame = MakeTimeFrame("2026-12-12 20:00:00");
    timeFrame.resize(91, 'x');
    ByteList extended = MakeTimeFrame("2026-12-12 21:00:00");
    extended.resize(106, 'y');
    process(CaptureBuilder().add(timeFrame).add(extended));
    EXPECT_EQ(m.FrameTime, "2026-12-12 21:00:00");
    EXPECT_TRUE(m.BeaconCount.isEmpty());
    EXPECT_EQ(m.ExtendedBeaconCount, 0);
    EXPECT_TRUE(listener.callSigns.empty());
    EXPECT_TRUE(listener.hexLog.empty());
}

TEST_F(KissReaderTest, TimeTextIsTheFirstNineteenCharacters) {
    struct Case {
        std::string text;
        std::string time;
    };
    // Longer text is cut to nineteen characters, the length of a date with time to the second.
    // Shorter text, even empty, is taken whole and still replaces the stale value.
    const Case cases[] = {
        {"", ""},
        {"20:00", "20:00"},
        {"2026-12-12 20:00:00", "2026-12-12 20:00:00"},
        {"2026-12-12 20:00:00.12345", "2026-12-12 20:00:00"},
        {"\xE9t\xE9", "\xE9t\xE9"},  // Latin-1 bytes stay single characters
    };
    for (const auto& c : cases) {
        m.FrameTime = "stale";
        process(CaptureBuilder().addTime(c.text));
        EXPECT_EQ(m.FrameTime, c.time) << c.text;
    }
}

TEST_F(KissReaderTest, LatestTimeFrameDatesTheBeacons) {
    // The first beacon comes before any time frame, so its Time stays empty; the second beacon
    // takes the later of the two times. Slots are numbered from 1.
    process(CaptureBuilder()
                .add(MakeBeaconFrame({}))
                .addTime("2026-12-12 20:00:00")
                .addTime("2026-12-12 20:00:07")
                .add(MakeBeaconFrame({})));
    EXPECT_EQ(m.Beacons.slot(1)->Time, "");
    EXPECT_EQ(m.Beacons.slot(2)->Time, "2026-12-12 20:00:07");

    // The time carries into the next file of the run.
    load(CaptureBuilder().add(MakeBeaconFrame({})));
    EXPECT_EQ(m.Beacons.slot(3)->Time, "2026-12-12 20:00:07");
}

TEST_F(KissReaderTest, CallSignHalvesWithTiesToEven) {
    ByteList frame = MakeDataFrame(20);
    // The five bytes at positions 8 to 12 are each halved, with ties going to even: 97 gives 48.5,
    // so '0'; 99 gives 49.5, so '2'; 1 gives 0.5, so 0; 255 gives 127.5, so 0x80. 'M' shifted left
    // halves back to 'M'.
    const ByteList callBytes{97, 99, 1, 255, 'M' << 1};
    std::copy(callBytes.begin(), callBytes.end(), frame.begin() + 8);
    process(CaptureBuilder().add(frame));
    ASSERT_EQ(listener.callSigns.size(), 1u);
    EXPECT_EQ(listener.callSigns[0], std::string("02\0\x80M", 5));
}

TEST_F(KissReaderTest, ShortFramesReadStaleBytes) {
    // Fresh buffer: positions 8 to 12 are still 0.
    process(CaptureBuilder().add(ByteList{0, 1, 2}));
    EXPECT_EQ(listener.callSigns.back(), std::string(5, '\0'));

    process(CaptureBuilder().add(MakeDataFrame(40, "ABCDE")));
    ByteList shortFrame = MakeDataFrame(10, "XY");
    // The 10-byte frame writes X and Y at positions 8 and 9, while positions 10 to 12 still hold
    // C, D and E from the 40-byte frame before it. FrameHex covers only the 10 bytes read, at 3
    // characters each, hence 30.
    process(CaptureBuilder().add(shortFrame));
    EXPECT_EQ(listener.callSigns.back(), "XYCDE");
    EXPECT_EQ(m.FrameLength, 10);
    EXPECT_EQ(FrameHex(m).size(), 30u);
}

TEST_F(KissReaderTest, FrameBeyondTheBufferKeepsItsFirstBytesAndCountsTheRest) {
    // Only kFrameBufferSize bytes are kept and shown in hex, and the rest is given as a count; 600
    // minus the buffer size leaves the 87 in the expected text.
    ByteList frame = MakeDataFrame(600, "LONG1");
    process(CaptureBuilder().add(frame));
    EXPECT_EQ(m.FrameLength, 600);
    EXPECT_EQ(m.FrameFullLength, 600u);
    EXPECT_EQ(FrameHex(m),
              HexText(std::span(frame).first(kFrameBufferSize)) + "... (87 more bytes)");
    EXPECT_TRUE(std::equal(m.FrameBytes.begin(), m.FrameBytes.end(), frame.begin()));
    EXPECT_EQ(listener.callSigns.back(), "LONG1");

    // A 700-byte time frame still yields its time, because the text lies within the kept first
    // bytes.
    ByteList longTime = MakeTimeFrame("2026-12-12 20:00:00");
    longTime.resize(700, 'z');
    process(CaptureBuilder().add(longTime));
    EXPECT_EQ(m.FrameTime, "2026-12-12 20:00:00");
}

TEST_F(KissReaderTest, FrameLengthSaturates) {
    // These lengths sit at and past the 32767 cap, one of them 91 above 65536. FrameLength must
    // stop at the cap, while FrameFullLength keeps the exact size.
    for (std::size_t length : {32767u, 32768u, 65536u + 91u, 200000u}) {
        ByteList frame = MakeDataFrame(length, "BIG01");
        process(CaptureBuilder().add(frame));
        EXPECT_EQ(m.FrameLength, 32767) << length;
        EXPECT_EQ(m.FrameFullLength, length) << length;
    }
    EXPECT_TRUE(m.BeaconCount.isEmpty());      // 65627 must not wrap to 91
    EXPECT_EQ(listener.callSigns.size(), 4u);  // one per read
}

TEST_F(KissReaderTest, ThousandAndOneBeaconsInOneLoad) {
    // One beacon more than kStoreSlots goes into a single load. The extra one is not stored and is
    // counted in DroppedBeaconCount, with no hex line. Channel 35 carries each beacon's index, so
    // the first and last kept slots can be told apart.
    StartLoad(m);
    CaptureBuilder capture;
    for (int i = 1; i <= kStoreSlots + 1; ++i) {
        ChannelValues values{};
        values[35] = i;
        capture.add(MakeBeaconFrame(values));
    }
    load(capture);
    EXPECT_EQ(m.BeaconCount.asNumber(), kStoreSlots);
    EXPECT_EQ(m.DroppedBeaconCount, 1);
    EXPECT_EQ(listener.hexLog.size(), static_cast<std::size_t>(kStoreSlots));
    EXPECT_EQ(m.Beacons.slot(1)->Value[35], 1);
    EXPECT_EQ(m.Beacons.slot(kStoreSlots)->Value[35], kStoreSlots);
}

TEST_F(KissReaderTest, BusyPointerIsOnForTheRead) {
    const std::vector<bool> onThenOff{true, false};
    // busyCalls records each change of the busy pointer: on when the read starts, off when it
    // ends.
    load(CaptureBuilder().add(MakeBeaconFrame({})));
    EXPECT_EQ(listener.busyCalls, onThenOff);

    struct Case {
        const char* name;
        std::string path;
    };
    const Case unreadable[] = {
        {"missing file", dir.file("no-such-file.kss")},
        {"folder", dir.path().string()},
        {"empty path", ""},
    };
    // A missing file, a folder and an empty path still switch the pointer on and off. They say no
    // message and leave FrameLength at its initial 0.
    for (const auto& c : unreadable) {
        RecordingListener rec;
        Module1 fresh;
        ReadKissFile(fresh, c.path, rec);
        EXPECT_EQ(rec.busyCalls, onThenOff) << c.name;
        EXPECT_TRUE(rec.messages.empty()) << c.name;
        EXPECT_TRUE(rec.callSigns.empty()) << c.name;
        EXPECT_EQ(fresh.FrameLength, 0) << c.name;
    }
}

// A capture is read under its own name whatever characters it holds (on Windows, outside the
// ANSI code page too); a missing one of such a name is reported by that name's reason.
TEST_F(KissReaderTest, NamesBeyondAsciiAreRead) {
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"Latin-1 and Cyrillic", "pass-ÄÖü-Ж.kss"},
        {"beyond 16 bits (a surrogate pair in UTF-16)", "pass-🛰.kss"},
    };
    for (const Case& c : cases) {
        Module1 fresh;
        StartLoad(fresh);
        ASSERT_TRUE(CaptureBuilder()
                        .add(MakeBeaconFrame({}))
                        .add(MakeBeaconFrame({}))
                        .writeTo(dir.file(c.name)))
            << c.what;
        // ReadKissFile returns a ReadOutcome; ok reports whether the file was read.
        const ReadOutcome read = ReadKissFile(fresh, dir.file(c.name), listener);
        EXPECT_TRUE(read.ok) << c.what << ": " << read.reason;
        EXPECT_EQ(fresh.BeaconCount.asNumber(), 2) << c.what;

        const ReadOutcome missing = ReadKissFile(fresh, dir.file("missing-" + c.name), listener);
        EXPECT_FALSE(missing.ok) << c.what;
        // On failure, reason holds the system's text for the error, so a missing file gives the
        // ENOENT message.
        EXPECT_EQ(missing.reason, std::generic_category().message(ENOENT)) << c.what;
    }
}

TEST_F(KissReaderTest, RandomCaptureDecodesBackToItsValues) {
    std::mt19937 rng(20261212);
    StartLoad(m);
    std::vector<ChannelValues> sent;
    CaptureBuilder capture;
    // Each of the 300 rounds adds a time frame and a beacon with random channel values. Every 7th
    // round also adds a 106-byte extended frame, rounds 0, 7 up to 294, which makes the 43 checked
    // below. Every 11th round adds a data frame of 120 or more bytes. Only the beacons fill slots,
    // in order.
    for (int i = 0; i < 300; ++i) {
        // Minutes run from 10 to 14 and seconds from 10 to 59, so every time text has nineteen
        // characters.
        capture.addTime("2026-12-12 20:" + std::to_string(10 + i / 60) + ":" +
                        std::to_string(10 + i % 50));
        if (i % 7 == 0) capture.add(MakeDataFrame(106));
        if (i % 11 == 0) capture.add(MakeDataFrame(120 + static_cast<std::size_t>(i)));
        sent.push_back(RandomChannelValues(rng));
        capture.add(MakeBeaconFrame(sent.back(), "QZ4TW"));
    }
    load(capture);
    ASSERT_EQ(m.BeaconCount.asNumber(), 300);
    EXPECT_EQ(m.ExtendedBeaconCount, 43);
    for (int i = 0; i < 300; ++i) {
        const BeaconRecord* slot = m.Beacons.slot(i + 1);
        EXPECT_EQ(slot->Value, sent[static_cast<std::size_t>(i)]) << "beacon " << i + 1;
    }
    EXPECT_EQ(listener.callSigns.back(), "QZ4TW");
}

}  // namespace
