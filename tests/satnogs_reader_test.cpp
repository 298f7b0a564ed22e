// SatNOGS exports: every line rule held to the CSV that "Write CSV File" writes after the load,
// the same frames as a KISS capture and as an export, the incremental line reader against
// reading the text at once, and the hash that finds duplicates.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "input/FrameHash.h"
#include "input/LoadCaptures.h"
#include "input/SatnogsReader.h"
#include "output/Exports.h"
#include "support/Frames.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

// Passes the case choice through to SatnogsHex; upper-case digits by default, while the case tests
// pass true to get lower-case ones.
std::string HexOf(const Bytes& frame, bool lower = false) {
    return SatnogsHex(frame, lower);
}

// Five beacons of random telemetry, the same in every test.
const std::vector<ChannelValues>& Values() {
    // The lambda runs once, on the first call, from the fixed seed 1312, so every later call
    // returns a reference to the same five values. Beacon and B index into them with 0 to 4.
    static const std::vector<ChannelValues> values = [] {
        std::mt19937 rng(1312);
        std::vector<ChannelValues> v;
        for (int i = 0; i < 5; ++i) v.push_back(RandomChannelValues(rng));
        return v;
    }();
    return values;
}
// The frame for telemetry i, with i from 0 to 4; B(i) is its hex in upper case.
Bytes Beacon(int i) {
    return MakeBeaconFrame(Values()[static_cast<std::size_t>(i)]);
}
std::string B(int i) {
    return HexOf(Beacon(i));
}

// A beacon as it should show up in the written CSV. Time is always in the "YYYY-MM-DD HH:MM:SS"
// form, even when the export line used the ISO form with T, Z or fractions.
struct ExpectedBeacon {
    std::string time;
    int beacon;  // index into Values()
};

// Header first, then one beacon line per entry, in the order given and with '.' as the decimal
// sign. The entries must therefore be listed in the order the load stores them, oldest first, to
// equal what BuildCsv makes.
std::string ExpectedCsv(const std::vector<ExpectedBeacon>& beacons) {
    std::string csv;
    AppendCsvHeader(csv, ChannelCaptions());
    for (const ExpectedBeacon& b : beacons) {
        BeaconRecord record;
        record.Time = b.time;
        record.Value = Values()[static_cast<std::size_t>(b.beacon)];
        AppendCsvBeaconLine(csv, record, '.');
    }
    return csv;
}

// One load of exports, as the window's "Open SatNOGS CSV" does it, and what it leaves.
struct LoadResult {
    // The CSV that BuildCsv makes from the store once every file has been read.
    std::string csv;
    // Three entries per path, added after each file's read: beacon count, extended-beacon count
    // and duplicates. Paths that could not be opened add them too.
    std::vector<std::string> list5;
    // The summary of unreadable lines across the whole load: count, plus the file, line and fault
    // of the first one.
    UnreadableLines unreadable;
    // Files that could not be opened at all, in path order, each with its reason.
    std::vector<UnreadableCapture> unreadableFiles;
    RecordingListener listener;
    std::unique_ptr<Module1> m = std::make_unique<Module1>();
};

// StartLoad has to come before LoadCaptures. The SatnogsLoad reader is plugged in as the read
// step, and afterRead takes a snapshot of the counters after each file. The unreadable-line
// summary is taken only after every file has been read.
LoadResult LoadExports(const std::vector<std::string>& paths) {
    LoadResult result;
    Module1& m = *result.m;
    StartLoad(m);
    SatnogsLoad load;
    LoadSteps steps;
    steps.read = load.reader();
    steps.afterRead = [&](const std::string&) {
        result.list5.push_back("Beacons: " + m.BeaconCount.asText());
        result.list5.push_back("extBeacons: " + std::to_string(m.ExtendedBeaconCount));
        result.list5.push_back("duplicates: " + std::to_string(load.fileDuplicates()));
    };
    // LoadCaptures hands back the files it could not open; afterRead has already run once for each
    // path by the time it returns.
    result.unreadableFiles = LoadCaptures(m, paths, result.listener, steps);
    result.unreadable = load.loadUnreadable();
    // The stored beacon count tells BuildCsv how many of the store's slots to write.
    result.csv = BuildCsv(m.Beacons, m.BeaconCount.asNumber(), ChannelCaptions(), '.');
    return result;
}

// The text goes into the file byte for byte, with no framing added. It returns false when the
// write fails, which the callers assert on.
bool WriteText(const std::string& path, const std::string& text) {
    return CaptureBuilder().addRaw(Bytes(text.begin(), text.end())).writeTo(path);
}

// T1 is one second before T2, and T3 is later than both, so the ordering cases can tell them
// apart.
constexpr const char* T1 = "2026-12-12 20:29:41";
constexpr const char* T2 = "2026-12-12 20:29:42";
constexpr const char* T3 = "2026-12-12 20:30:07";

struct LineCase {
    const char* name;
    // Each string is the whole content of one file, byte for byte.
    std::vector<std::string> files;  // loaded as a.csv, b.csv, ...
    // Expected in the order they are stored, which is the order they appear in the CSV.
    std::vector<ExpectedBeacon> beacons;
    // Three entries per file, as LoadExports records them.
    std::vector<std::string> list5;
    std::uint64_t unreadable = 0;
    // firstFile, firstLine and fault are checked only when unreadable is above zero. Lines are
    // counted from 1, and empty lines are counted too.
    std::uint64_t firstFile = 0;  // index of the first unreadable line's file
    std::uint64_t firstLine = 0;
    LineFault fault = LineFault::NoSeparator;
};

// The default rest leaves an empty third field before the station. An empty rest ends the line
// right after the hex, and an empty end leaves the last line without a line end.
std::string Line(const std::string& time, const std::string& hex,
                 const std::string& rest = "||Station_5-IO91", const char* end = "\n") {
    return time + "|" + hex + rest + end;
}

// One readable line, then the bad one as line 2.
LineCase Unreadable(const char* name, const std::string& badLine, LineFault fault) {
    return {name,      {Line(T1, B(0)) + badLine},
            {{T1, 0}}, {"Beacons: 1", "extBeacons: 0", "duplicates: 0"},
            1,         0,
            2,         fault};
}

std::vector<LineCase> LineCases() {
    // Every third hex character is lowered, so upper- and lower-case digits sit next to each other
    // in one field; lowering a decimal digit leaves it as it is.
    const std::string b1Mixed = [] {
        std::string hex = B(1);
        for (std::size_t i = 0; i < hex.size(); i += 3)
            hex[i] = static_cast<char>(std::tolower(hex[i]));
        return hex;
    }();
    // The extended frame only raises extBeacons. The 40-byte frame with call sign DL0GS is neither
    // stored nor counted as a beacon.
    const std::string extended = HexOf(MakeDataFrame(kExtendedBeaconFrameSize));
    const std::string shortFrame = HexOf(MakeDataFrame(40, "DL0GS"));
    return {
        {"blank form, LF",
         {Line(T1, B(0))},
         {{T1, 0}},
         {"Beacons: 1", "extBeacons: 0", "duplicates: 0"}},
        {"ISO form: T, Z and fractions; further fields ignored",
         {Line("2026-12-12T20:29:42.250Z", B(1), "||Station_77-KO04hr|x|y") +
          Line("2026-12-12T20:29:41Z", B(0), "")},
         {{T1, 0}, {T2, 1}},
         {"Beacons: 2", "extBeacons: 0", "duplicates: 0"}},
        {"hex digits in either case",
         {Line(T2, b1Mixed) + Line(T1, HexOf(Beacon(0), true))},
         {{T1, 0}, {T2, 1}},
         {"Beacons: 2", "extBeacons: 0", "duplicates: 0"}},
        {"byte-order mark, CR LF, empty lines, a last line without a line end",
         {"\xEF\xBB\xBF" + Line(T2, B(1), "||S", "\r\n") + "\r\n\n" + Line(T1, B(0), "", "")},
         {{T1, 0}, {T2, 1}},
         {"Beacons: 2", "extBeacons: 0", "duplicates: 0"}},
        {"newest first is read oldest first; out of order too",
         {Line(T2, B(1)) + Line(T3, B(2)) + Line(T1, B(0))},
         {{T1, 0}, {T2, 1}, {T3, 2}},
         {"Beacons: 3", "extBeacons: 0", "duplicates: 0"}},
        {"equal times: the reverse of the file order",
         {Line(T2, B(3)) + Line(T1, B(0)) + Line(T1, B(1)) + Line(T1, B(2))},
         {{T1, 2}, {T1, 1}, {T1, 0}, {T2, 3}},
         {"Beacons: 4", "extBeacons: 0", "duplicates: 0"}},
        {"duplicates across stations: the earliest reception is kept",
         {Line(T3, B(0), "||Station_5-IO91") + Line(T2, B(1), "||Station_77-KO04hr") +
          Line(T2, B(0), "||Station_77-KO04hr") + Line(T1, B(1), "||Station_5-IO91", "\r\n")},
         {{T1, 1}, {T2, 0}},
         {"Beacons: 2", "extBeacons: 0", "duplicates: 2"}},
        {"duplicates across two files of one load: the file read first keeps it",
         {Line(T2, B(0)), Line(T3, B(1)) + Line(T1, B(0), "", "\r\n")},
         {{T2, 0}, {T3, 1}},
         {"Beacons: 1", "extBeacons: 0", "duplicates: 0", "Beacons: 2", "extBeacons: 0",
          "duplicates: 1"}},
        {"extended beacons counted, other frames neither stored nor counted",
         {Line(T3, extended) + Line(T2, shortFrame) + Line(T1, B(0))},
         {{T1, 0}},
         {"Beacons: 1", "extBeacons: 1", "duplicates: 0"}},
        Unreadable("no \"|\"", std::string(T2) + " " + B(1) + "\n", LineFault::NoSeparator),
        Unreadable("only a time", std::string(T2) + "\r\n", LineFault::NoSeparator),
        Unreadable("a letter where the time has a digit", "2026-12-1x 20:29:42|" + B(1) + "\n",
                   LineFault::BadTime),
        Unreadable("another separator in the date", "2026/12/12 20:29:42|" + B(1) + "\n",
                   LineFault::BadTime),
        Unreadable("a time without seconds", "2026-12-12 20:29|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("another separator in the time", "2026-12-12 20-29-42|" + B(1) + "\n",
                   LineFault::BadTime),
        Unreadable("neither blank nor T between date and time",
                   "2026-12-12_20:29:42|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("an empty time", "|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("an empty hex field before a station", std::string(T2) + "||Station\n",
                   LineFault::EmptyFrame),
        Unreadable("an empty hex field at the line end", std::string(T2) + "|\r\n",
                   LineFault::EmptyFrame),
        Unreadable("an odd number of hex digits", Line(T2, B(1) + "A"), LineFault::OddDigits),
        Unreadable("a letter that is no hex digit", Line(T2, "86A2G0"), LineFault::NotHexDigit),
        Unreadable("a blank in the hex field", Line(T2, "86A2 4040"), LineFault::NotHexDigit),
        {"a lone CR ends the line: what follows it is a line of its own",
         {Line(T1, B(0)) + Line(T2, "86A2\r4040")},
         {{T1, 0}},
         {"Beacons: 1", "extBeacons: 0", "duplicates: 0"},
         1,
         0,
         3,
         LineFault::BadTime},
        {"CR alone, LF and CR LF all end lines, mixed in one file",
         {Line(T3, B(2), "||S", "\r") + Line(T2, B(1), "||S", "\r\n") + "\r" +
          Line(T1, B(0), "||S", "\r")},
         {{T1, 0}, {T2, 1}, {T3, 2}},
         {"Beacons: 3", "extBeacons: 0", "duplicates: 0"}},
        {"a leap day exists in leap years",
         {Line("2024-02-29 12:00:00", B(0)) + Line("2000-02-29 12:00:00", B(1))},
         {{"2000-02-29 12:00:00", 1}, {"2024-02-29 12:00:00", 0}},
         {"Beacons: 2", "extBeacons: 0", "duplicates: 0"}},
        Unreadable("month 13", "2026-13-12 20:29:42|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("month 00", "2026-00-12 20:29:42|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("day 30 of February", "2026-02-30 20:29:42|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("29 February of a year that is no leap year",
                   "2100-02-29 20:29:42|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("day 31 of April", "2026-04-31 20:29:42|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("day 00", "2026-12-00 20:29:42|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("24:00:00", "2026-12-12 24:00:00|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("minute 60", "2026-12-12 20:60:00|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("a leap second, 23:59:60", "2026-12-31 23:59:60|" + B(1) + "\n",
                   LineFault::BadTime),
        Unreadable("year 0000", "0000-12-12 20:29:42|" + B(1) + "\n", LineFault::BadTime),
        Unreadable("an impossible time in the ISO form", "2026-02-30T20:29:42Z|" + B(1) + "\n",
                   LineFault::BadTime),
        {"unreadable lines in two files: counted over the load, the first named",
         {Line(T1, B(0)) + "\n" + "garbage\n" + Line(T2, "ABC"), "x|y\n" + Line(T3, B(1))},
         {{T1, 0}, {T3, 1}},
         {"Beacons: 1", "extBeacons: 0", "duplicates: 0", "Beacons: 2", "extBeacons: 0",
          "duplicates: 0"},
         3,
         0,
         3,
         LineFault::NoSeparator},
    };
}

}  // namespace

// Each case gets a fresh directory, and its files are named a.csv, b.csv and so on in order. All
// of them are loaded in one LoadExports call, so the duplicates and unreadable lines are counted
// across that one load.
TEST(SatnogsExport, EveryLineRuleGivesTheCsvTheWindowWrites) {
    for (const LineCase& c : LineCases()) {
        TempDir dir;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            paths.push_back(dir.file(std::string(1, static_cast<char>('a' + i)) + ".csv"));
            ASSERT_TRUE(WriteText(paths.back(), c.files[i])) << c.name;
        }
        const LoadResult r = LoadExports(paths);
        EXPECT_EQ(r.csv, ExpectedCsv(c.beacons)) << c.name;
        EXPECT_EQ(r.list5, c.list5) << c.name;
        // Every case file exists and is a regular file, so no file-level failure is expected.
        EXPECT_TRUE(r.unreadableFiles.empty()) << c.name;
        EXPECT_EQ(r.unreadable.count, c.unreadable) << c.name;
        if (c.unreadable > 0) {
            EXPECT_EQ(r.unreadable.path, paths[c.firstFile]) << c.name;
            EXPECT_EQ(r.unreadable.line, c.firstLine) << c.name;
            EXPECT_EQ(r.unreadable.fault, c.fault) << c.name;
        }
    }
}

// The wording changes with the count: "line … was" and "It is" for one, against "lines … were" and
// "The first is" for more. Each fault has its own closing phrase.
TEST(SatnogsExport, UnreadableLinesAreNamedInOneText) {
    // The fields are, in order: count, path of the first unreadable line, its line number and its
    // fault.
    UnreadableLines one{1, "/data/week.csv", 7, LineFault::OddDigits};
    EXPECT_EQ(UnreadableLinesText(one),
              "1 line could not be read and was skipped. It is line 7 of /data/week.csv: its "
              "frame has an odd number of hex digits.");
    UnreadableLines three{3, "/data/week.csv", 2, LineFault::BadTime};
    EXPECT_EQ(UnreadableLinesText(three),
              "3 lines could not be read and were skipped. The first is line 2 of "
              "/data/week.csv: its time is not of the form YYYY-MM-DD HH:MM:SS.");
}

// The same frames, once as a capture with a time frame before each and once as an export
// (newest first, as two stations' lines, hex in random case, CR LF and LF), give the same store,
// counts, hex log, call sign and time; beyond the store's 1000 slots as well.
TEST(SatnogsExport, SameFramesAsACaptureGiveTheSameLoad) {
    // With a fixed seed, every run builds the same 1600 frames, times, cases and line ends.
    std::mt19937 rng(77);
    struct Received {
        std::string time;
        Bytes frame;
    };
    std::vector<Received> frames;
    int second = 0;
    for (int n = 0; n < 1600; ++n) {
        // About two of every three frames move the clock on by one second; the rest share the
        // previous frame's time.
        if (rng() % 3 != 0) ++second;  // some frames share their second
        char time[32];
        // The seconds never pass 1600, so every time falls on 12 December.
        std::snprintf(time, sizeof time, "2026-12-%02d %02d:%02d:%02d", 12 + second / 86400,
                      second / 3600 % 24, second / 60 % 60, second % 60);
        Bytes frame;
        switch (rng() % 8) {
            case 0:
                frame = MakeDataFrame(kExtendedBeaconFrameSize);
                frame[30] = static_cast<std::uint8_t>(n);  // distinct, or it is a duplicate
                frame[31] = static_cast<std::uint8_t>(n >> 8);
                break;
            case 1:
                // A data frame of 20 to 319 bytes under one of two call signs. Its last two bytes
                // hold n, so no two data frames are equal.
                frame = MakeDataFrame(20 + rng() % 300, n % 2 ? "DL0GS" : "OK1XYZ");
                frame.back() = static_cast<std::uint8_t>(n);
                frame[frame.size() - 2] = static_cast<std::uint8_t>(n >> 8);
                break;
            default:
                // One beacon in five, where n is a multiple of 5, carries QZ4TX; the rest carry
                // QZ4TW. This way the call-sign reports have more than one value to match.
                frame = MakeBeaconFrame(RandomChannelValues(rng), n % 5 ? "QZ4TW" : "QZ4TX");
                break;
        }
        frames.push_back({time, frame});
    }

    TempDir dir;
    CaptureBuilder capture;
    // In the capture, each frame comes after a time frame carrying its reception time.
    for (const Received& r : frames) capture.addTime(r.time).add(r.frame);
    ASSERT_TRUE(capture.writeTo(dir.file("pass.kss")));
    std::string text;
    // Walking backwards makes the export newest first. For frames that share a second, the
    // reader's reverse-of-file-order rule then gives back the capture's order.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        std::string time = it->time;
        // In a quarter of the lines, the blank at index 10, between date and time, becomes T and a
        // Z is added, which is the ISO form.
        if (rng() % 4 == 0) time[10] = 'T', time += "Z";
        text +=
            Line(time, HexOf(it->frame, rng() % 2 == 0),
                 rng() % 2 ? "||Station_5-IO91" : "||Station_77-KO04hr", rng() % 2 ? "\n" : "\r\n");
    }
    ASSERT_TRUE(WriteText(dir.file("pass.csv"), text));

    Module1 kiss;
    RecordingListener kissListener;
    StartLoad(kiss);
    // No steps are passed here, so this load uses the default reading of a KISS capture.
    LoadCaptures(kiss, {dir.file("pass.kss")}, kissListener);
    const LoadResult satnogs = LoadExports({dir.file("pass.csv")});
    const Module1& m = *satnogs.m;

    EXPECT_EQ(satnogs.csv,
              BuildCsv(kiss.Beacons, kiss.BeaconCount.asNumber(), ChannelCaptions(), '.'));
    // About six frames in eight are beacons, roughly 1200 of 1600, so the store fills all 1000
    // slots. The ones left over are counted as dropped.
    EXPECT_EQ(m.BeaconCount.asNumber(), 1000);
    EXPECT_GT(kiss.DroppedBeaconCount, 0);
    EXPECT_EQ(m.DroppedBeaconCount, kiss.DroppedBeaconCount);
    EXPECT_EQ(m.ExtendedBeaconCount, kiss.ExtendedBeaconCount);
    EXPECT_EQ(satnogs.listener.hexLog, kissListener.hexLog);
    EXPECT_EQ(satnogs.listener.callSigns, kissListener.callSigns);  // once, at the read's end
    EXPECT_EQ(satnogs.listener.busyCalls, kissListener.busyCalls);
    EXPECT_EQ(m.FrameTime, kiss.FrameTime);
    EXPECT_EQ(m.FrameBytes, kiss.FrameBytes);
    // Each frame shows up on only one line of the export, under one station, so nothing is a
    // duplicate.
    EXPECT_EQ(satnogs.list5.back(), "duplicates: 0");
}

namespace {

// What the line reader gives, in a form to compare.
struct ReadLines {
    // Per line: time, whole frame length, the 16 hash bytes and the kept frame bytes. Together
    // with the counters, this lets the defaulted operator== compare two reads in full.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::array<std::uint8_t, 16>, Bytes>>
        lines;
    std::uint64_t unreadable = 0;
    std::uint64_t firstLine = 0;
    LineFault fault = LineFault::NoSeparator;
    bool operator==(const ReadLines&) const = default;
};

ReadLines ReadInChunks(const std::string& text, std::mt19937* rng, std::size_t maxChunk) {
    // A fixed key, so the hashes of different reads of the same text can be compared.
    ExportLineReader reader(HashKey{1, 2, 3});
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        // With no rng, the text is fed in one chunk. Otherwise each chunk is 1 to maxChunk bytes,
        // cut down to what is left.
        const std::size_t chunk =
            std::min(text.size() - at, rng ? 1 + (*rng)() % maxChunk : text.size());
        reader.feed(std::span<const std::uint8_t>(p + at, chunk));
        at += chunk;
    }
    // finish has to follow the last feed: a last line with no line end, such as the closing
    // "0A1B\r" below, is complete only then. take comes after finish.
    reader.finish();
    const ExportLines lines = reader.take();
    ReadLines out;
    for (const ExportLine& line : lines.lines) {
        // The kept bytes start with a 0 byte before the decoded hex; for example, "0A1B" gives {0,
        // 0x0A, 0x1B}.
        const auto kept = lines.kept(line);
        out.lines.emplace_back(line.time, line.length, SipHash128::Bytes(line.hash),
                               Bytes(kept.begin(), kept.end()));
    }
    out.unreadable = lines.unreadable;
    out.firstLine = lines.firstUnreadableLine;
    out.fault = lines.firstFault;
    return out;
}

}  // namespace

// Cut anywhere (in a pair, between CR and LF, inside the byte-order mark), the text gives the
// same lines as read at once: also frames longer than the kept 512 bytes, hashed whole.
TEST(ExportLineReader, SameLinesForEveryWayOfCuttingTheText) {
    std::mt19937 rng(5);
    Bytes longFrame = MakeDataFrame(6000);
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < 40; ++i) {
        // For i = 3, 10, 17, 24, 31 and 38 the long frame goes in, six times in all. The other 34
        // are random beacons.
        const Bytes frame = i % 7 == 3 ? longFrame : MakeBeaconFrame(RandomChannelValues(rng));
        // Odd i uses the blank form and even i the ISO form of the same second. Every frame
        // therefore has one time and one station, and the six long frames merge into a single
        // entry.
        text += Line(i % 2 ? T1 : "2026-12-12T20:29:41Z", HexOf(frame, i % 3 == 0), "||S",
                     i % 2 ? "\r\n" : "\n");
        // For i = 4, 13, 22 and 31: "ABC" has an odd number of digits, which is unreadable, and
        // the empty line after it is skipped without counting.
        if (i % 9 == 4) text += "2026-12-12 20:29:41|ABC\r\n\r\n";
        // For i = 5, 16, 27 and 38, the CR cuts this into "…|AB", a one-byte frame merged into one
        // entry, and "CD", which has no separator. Together with the four ABC lines, that makes
        // eight unreadable lines.
        if (i % 11 == 5) text += "2026-12-12 20:29:41|AB\rCD\n";
    }
    text += Line(T2, "0A1B\r", "", "");  // a last "\r" whose "\n" was cut off
    const ReadLines whole = ReadInChunks(text, nullptr, 0);
    // 40 frames, of which the long one six times at one time and "AB" (before its line's CR)
    // four times: one entry each; then 0A1B.
    ASSERT_EQ(whole.lines.size(), 37u);
    EXPECT_EQ(whole.unreadable, 8u);
    // Entry 3 is the long frame: entries follow their first appearance in the text. Its length is
    // the whole frame, while the kept bytes are the leading 0 and 512 more.
    EXPECT_EQ(std::get<1>(whole.lines[3]), longFrame.size());
    EXPECT_EQ(std::get<3>(whole.lines[3]).size(), 513u);
    EXPECT_EQ(std::get<3>(whole.lines.back()), (Bytes{0, 0x0A, 0x1B}));
    // One-byte chunks cut at every spot, including between CR and LF and inside the byte-order
    // mark.
    EXPECT_EQ(ReadInChunks(text, &rng, 1), whole);
    // Round r cuts chunks of 1 to 1 + 40·r bytes, so the cuts also fall inside the hex blocks that
    // are decoded together.
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(ReadInChunks(text, &rng, 1 + round * 40), whole) << round;
    }
    // A mark cut short is text: the first line's time then starts with its bytes.
    const ReadLines partialMark = ReadInChunks("\xEF\xBB" + Line(T1, B(0)), &rng, 1);
    EXPECT_TRUE(partialMark.lines.empty());
    EXPECT_EQ(partialMark.fault, LineFault::BadTime);
}

// Frames longer than the buffer: the dispatch gets the whole length and the first 513 bytes;
// two that differ only far beyond the kept bytes are different frames, equal ones duplicates.
TEST(SatnogsExport, LongFramesAreComparedWhole) {
    Bytes a = MakeDataFrame(3000);
    Bytes b = a;
    // a and b differ only at byte 2900, past the kept bytes, so only the hash over the whole frame
    // can tell them apart.
    b[2900] ^= 1;
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.file("long.csv"),
                          Line(T3, HexOf(a)) + Line(T2, HexOf(b)) + Line(T1, HexOf(a))));
    // Read oldest first: a at T1 is stored, b at T2 is new, and a at T3 is the one duplicate.
    const LoadResult r = LoadExports({dir.file("long.csv")});
    EXPECT_EQ(r.list5.back(), "duplicates: 1");
    // The length passed on is the whole 3000 bytes, not the kept part.
    EXPECT_EQ(r.m->FrameFullLength, 3000u);
    EXPECT_EQ(r.m->FrameLength, 3000);
    // Only the first kFrameBufferSize bytes sit in the frame buffer; b, the last frame passed on,
    // agrees with a there.
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + kFrameBufferSize, r.m->FrameBytes.begin()));
    // Across the load, exactly one call sign is reported.
    EXPECT_EQ(r.listener.callSigns, std::vector<std::string>{"QZ4TW"});
}

TEST(SatnogsExport, FilesThatCannotBeReadAreReportedAndTheRestRead) {
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.file("b.csv"), Line(T1, B(0))));
    // A directory named a.csv: opening it has to fail with a reason of its own.
    std::filesystem::create_directory(dir.path() / "a.csv");
    const LoadResult r =
        LoadExports({dir.file("a.csv"), dir.file("b.csv"), dir.file("c-missing.csv")});
    // The two failures are reported in path order. b.csv between them is still read.
    ASSERT_EQ(r.unreadableFiles.size(), 2u);
    EXPECT_EQ(r.unreadableFiles[0].reason, "is a folder");
    EXPECT_EQ(r.unreadableFiles[1].reason, "No such file or directory");
    EXPECT_EQ(r.csv, ExpectedCsv({{T1, 0}}));
    // Each path adds three snapshots, even those that could not be opened, so the counts after
    // a.csv are still zero.
    EXPECT_EQ(r.list5, (std::vector<std::string>{"Beacons: 0", "extBeacons: 0", "duplicates: 0",
                                                 "Beacons: 1", "extBeacons: 0", "duplicates: 0",
                                                 "Beacons: 1", "extBeacons: 0", "duplicates: 0"}));
    EXPECT_EQ(r.unreadable.count, 0u);
}

TEST(SatnogsExport, NamesEndingInCsvInAnyCase) {
    // The name is tested only on its ending ".csv", in any case. ".csv" on its own qualifies as
    // well.
    for (const char* name : {"week.csv", "/d/WEEK.CSV", "a.Csv", ".csv"}) {
        EXPECT_TRUE(IsSatnogsExportName(name)) << name;
    }
    // "week.csv.kss" fails because only the last ending counts. "csv" and "week_csv" have no dot
    // before the ending.
    for (const char* name : {"pass.kss", "week.csv.kss", "csv", "week_csv", ""}) {
        EXPECT_FALSE(IsSatnogsExportName(name)) << name;
    }
}

// The reference implementation's vectors (key 00..0F, message 00..len-1), whole and in pieces.
TEST(SipHash128, MatchesTheReferenceVectors) {
    struct Vector {
        std::size_t length;
        const char* hash;
    };
    // Each entry gives the length of the message prefix and the expected 128-bit result in
    // lower-case hex.
    const Vector vectors[] = {
        {0, "a3817f04ba25a8e66df67214c7550293"},  {1, "da87c1d86b99af44347659119b22fc45"},
        {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},  {8, "3b62a9ba6258f5610f83e264f31497b4"},
        {9, "264499060ad9baabc47f8b02bb6d71ed"},  {15, "5493e99933b0a8117e08ec0f97cfc3d9"},
        {16, "6ee2a4ca67b054bbfd3315bf85230577"}, {63, "5150d1772f50834a503e069a973fbd7c"},
    };
    HashKey key;
    // Key bytes 0 to 15.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    // Message bytes 0 to 63; each vector hashes a prefix of these.
    Bytes message(64);
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
    for (const Vector& v : vectors) {
        // Three ways to feed each prefix: one piece holding all of it, single bytes, and pieces of
        // three, which straddle the 8-byte blocks.
        for (std::size_t piece : {v.length + 1, std::size_t{1}, std::size_t{3}}) {
            SipHash128 hash(key);
            for (std::size_t at = 0; at < v.length; at += piece) {
                hash.update(std::span<const std::uint8_t>(message.data() + at,
                                                          std::min(piece, v.length - at)));
            }
            // finish gives the result, and Bytes turns it into 16 bytes for the hex text.
            const auto bytes = SipHash128::Bytes(hash.finish());
            std::string hex;
            for (std::uint8_t b : bytes) {
                static constexpr char kDigits[] = "0123456789abcdef";
                hex += kDigits[b >> 4];
                hex += kDigits[b & 15];
            }
            EXPECT_EQ(hex, v.hash) << "length " << v.length << ", pieces of " << piece;
        }
    }
}

TEST(SeenFrames, SaysWhetherAHashIsNewAcrossGrowth) {
    SeenFrames seen;
    // A zero hash is still tracked, and a second insert of it reports that it was seen.
    EXPECT_TRUE(seen.insert(FrameHash{}));  // the zero hash has no slot of its own
    EXPECT_FALSE(seen.insert(FrameHash{}));
    for (std::uint64_t i = 1; i <= 5000; ++i) {
        // 5000 distinct first words with second word i. All of them are new, even as the set
        // grows.
        ASSERT_TRUE(seen.insert({i * 0x9E3779B97F4A7C15ULL, i})) << i;
    }
    for (std::uint64_t i = 1; i <= 5000; ++i) {
        ASSERT_FALSE(seen.insert({i * 0x9E3779B97F4A7C15ULL, i})) << i;
        // The same first word with a different second word is a new hash, so both words take part
        // in the comparison.
        ASSERT_TRUE(seen.insert({i * 0x9E3779B97F4A7C15ULL, (i + 1) << 40})) << i;
    }
    // 1 zero hash plus 5000 plus 5000 new ones.
    EXPECT_EQ(seen.size(), 10001u);
}

// Every byte value at every place of a long frame field (the whole blocks of 16 digits that are
// decoded at once, and the pairs after them): hex digits of either case decode, anything else
// makes the line unreadable; a field end ("|", CR, LF) ends the frame there.
TEST(ExportLineReader, EveryByteAtEveryPlaceOfTheFrameField) {
    const std::string digits = "0123456789abcdefABCDEF0123456789FEDCBA9876543210fedc";  // 52
    // The decoded frame starts with the 0 byte that the kept bytes begin with.
    Bytes decoded = {0};
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        decoded.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    const auto read = [](const std::string& text) {
        ExportLineReader reader(HashKey{});
        reader.feed(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        reader.finish();
        return reader.take();
    };
    const ExportLines whole = read(std::string(T1) + "|" + digits + "\n");
    ASSERT_EQ(whole.lines.size(), 1u);
    const auto kept = whole.kept(whole.lines[0]);
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), decoded);

    for (int byte = 0; byte < 256; ++byte) {
        // isxdigit takes every value from 0 to 255 here. Only 0–9, a–f and A–F count as digits.
        const bool isDigit = std::isxdigit(byte) != 0;
        for (std::size_t at = 0; at < digits.size(); ++at) {
            std::string field = digits;
            field[at] = static_cast<char>(byte);
            const ExportLines lines = read(std::string(T1) + "|" + field + "\n");
            // Putting one digit in place of another keeps a valid field of the same length.
            if (isDigit) {
                ASSERT_EQ(lines.lines.size(), 1u) << byte << " at " << at;
                continue;
            }
            // CR, LF and "|" end the field wherever they stand.
            const bool endsField = byte == '|' || byte == '\n' || byte == '\r';
            // A field end at an even position greater than zero leaves at/2 whole bytes. At 10,
            // for example, five bytes are decoded and the length is 6, counting the leading byte.
            if (endsField && at > 0 && at % 2 == 0) {
                ASSERT_EQ(lines.lines.size(), 1u) << byte << " at " << at;
                EXPECT_EQ(lines.lines[0].length, 1 + at / 2) << byte << " at " << at;
                continue;
            }
            ASSERT_TRUE(lines.lines.empty()) << byte << " at " << at;
            // At position 0 a field end leaves an empty frame, and at an odd position an odd
            // number of digits. Any other non-digit is no hex digit. Whatever follows a CR or LF
            // becomes a line of its own, but the fault checked is always the first one.
            const LineFault fault = !endsField ? LineFault::NotHexDigit
                                    : at == 0  ? LineFault::EmptyFrame
                                               : LineFault::OddDigits;
            EXPECT_EQ(lines.firstFault, fault) << byte << " at " << at;
        }
    }
}

// A file of one line repeated (a station's export polled again and again) keeps one entry, not
// one per line: memory follows the distinct receptions (frame, station, time). Each station's
// reception stays apart, as the archive keeps them all.
TEST(ExportLineReader, ARepeatedReceptionIsKeptOnce) {
    const Bytes beacon = MakeBeaconFrame(ChannelValues{});
    std::string text;
    for (int i = 0; i < 100000; ++i) text += Line(T2, HexOf(beacon));
    text += Line(T1, HexOf(beacon)) + Line(T3, HexOf(beacon)) + Line(T1, HexOf(beacon));
    text += Line(T1, HexOf(beacon), "|obs|OTHER") + Line(T1, HexOf(beacon), "|OTHER");
    ExportLineReader reader(HashKey{4, 5, 6});
    reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    reader.finish();
    const ExportLines lines = reader.take();
    // The 99999 extra T2 lines, the second T1 line and the second OTHER line are counted as
    // repeats, 100001 in all.
    ASSERT_EQ(lines.lines.size(), 4u);  // T2, T1, T3, and T1 by OTHER
    EXPECT_EQ(lines.repeats, 100001u);
    // Each of the four entries has its own copy of the frame bytes.
    EXPECT_EQ(lines.frames.size(), 4 * beacon.size());
    // TimeTextOf gives back the "YYYY-MM-DD HH:MM:SS" text of a stored time.
    EXPECT_EQ(TimeTextOf(lines.lines[0].time), T2);
    EXPECT_EQ(TimeTextOf(lines.lines[1].time), T1);
    EXPECT_EQ(lines.lines[1].order, 100003u);  // of repeats, the one read first: the last
    EXPECT_EQ(TimeTextOf(lines.lines[2].time), T3);
    EXPECT_EQ(lines.stations[lines.lines[3].station], "OTHER");
    // Of the two OTHER lines, 100004 and 100005, the later one stays.
    EXPECT_EQ(lines.lines[3].order, 100005u);
}
