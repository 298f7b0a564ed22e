// plovantis-decode --kiss-tcp against a modem played by the test on 127.0.0.1: what it records,
// the CSV it writes as beacons arrive, and how it takes refusals, losses, hostile peers and
// signals. The recorded capture must give, read again, what was seen live.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "input/KissReader.h"
#include "input/LiveCapture.h"
#include "output/Exports.h"
#include "support/ChildProcess.h"
#include "support/Frames.h"
#include "support/LocalKissServer.h"
#include "support/ModemStream.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

const std::string kDecoder = std::string(PLOVANTIS_BINARY_DIR) + "/cli/plovantis-decode";

bool IsTimeText(const Bytes& frame) {
    // Command 9, then "YYYY-MM-DD HH:MM:SS".
    const std::string pattern = "dddd-dd-dd dd:dd:dd";
    if (frame.size() != 1 + pattern.size() || frame[0] != 9) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = static_cast<char>(frame[i + 1]);
        if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) return false;
    }
    return true;
}

// The data frames of a capture, each of which must follow its own time frame.
std::vector<Bytes> RecordedFrames(const std::string& capture) {
    const std::vector<Bytes> frames = ReferenceKissFrames(
        std::span(reinterpret_cast<const std::uint8_t*>(capture.data()), capture.size()));
    std::vector<Bytes> data;
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        EXPECT_TRUE(IsTimeText(frames[i])) << "frame " << i << " is no time frame";
        if (i + 1 < frames.size()) data.push_back(frames[i + 1]);
    }
    EXPECT_EQ(frames.size() % 2, 0u);
    return data;
}

// The CSV's lines without the time column.
std::vector<std::string> ValueColumns(const std::string& csv) {
    std::vector<std::string> lines = SplitCrLfLines(csv);
    for (std::string& line : lines) line = line.substr(line.find(';'));
    return lines;
}

class KissTcpTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "runs the decoder as a child process and signals it (POSIX)";
#endif
    }

    // Starts the decoder on the server's port (or the given one) with these extra arguments.
    void startDecoder(std::uint16_t port, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {kDecoder, "--kiss-tcp",
                                         "127.0.0.1:" + std::to_string(port), "--capture", capture};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(decoder.start(argv, dir.file("out.txt"), dir.file("err.txt")));
    }
    std::string out() const {
        return ReadFileBytes(dir.file("out.txt"));
    }
    std::string err() const {
        return ReadFileBytes(dir.file("err.txt"));
    }
    std::size_t csvLines() const {
        return SplitCrLfLines(ReadFileBytes(csv)).size();
    }
    bool waitForCsvLines(std::size_t lines) {
        return WaitUntil(10, [&] { return csvLines() >= lines; });
    }
    // Ends the reception by the signal and expects a clean end.
    void stop(int signal = SIGTERM) {
        decoder.signal(signal);
        EXPECT_EQ(decoder.wait(), 0) << err();
    }
    // --all over the recorded capture.
    std::string csvOfCaptureByAll(const std::string& decimalPoint = ".") {
        ChildProcess all;
        const std::string path = dir.file("all.csv");
        EXPECT_TRUE(
            all.start({kDecoder, "--all", "--decimal-point", decimalPoint, "-o", path, capture},
                      dir.file("all-out.txt"), dir.file("all-err.txt")));
        EXPECT_EQ(all.wait(), 0);
        return ReadFileBytes(path);
    }
    // The recorded frames are these, and the live CSV is what --all writes for the capture.
    void expectRecorded(const std::vector<Bytes>& frames, std::size_t beacons,
                        const std::string& decimalPoint = ".") {
        EXPECT_EQ(RecordedFrames(ReadFileBytes(capture)), frames);
        const std::string liveCsv = ReadFileBytes(csv);
        EXPECT_EQ(SplitCrLfLines(liveCsv).size(), beacons + 1);
        EXPECT_EQ(liveCsv, csvOfCaptureByAll(decimalPoint));
    }

    TempDir dir;
    std::string capture = dir.file("pass.kss");
    std::string csv = dir.file("pass_beacon.csv");
    ChildProcess decoder;
};

struct WireCase {
    const char* name;
    int beacons;
    std::vector<std::size_t> (*cuts)(const Bytes&);
    int signal;
};

const WireCase kWireCases[] = {
    {"whole", 6, [](const Bytes&) { return std::vector<std::size_t>{}; }, SIGTERM},
    {"one_byte_at_a_time", 2, CutsEveryByte, SIGINT},
    {"inside_every_escape_pair", 6, CutsInsideEscapePairs, SIGTERM},
    {"between_and_after_fends", 6, CutsAroundFends, SIGINT},
};

class KissTcpWire : public KissTcpTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(KissTcpWire, RecordsTheFramesAndWritesTheCsvOfTheCaptureAsTheyArrive) {
    const WireCase& c = GetParam();
    const ModemStream stream = MakeModemStream(c.beacons, 21);
    LocalKissServer modem;
    startDecoder(modem.port(), {"--decimal-point", ","});
    ASSERT_TRUE(WaitUntil(10, [&] { return csvLines() == 1; })) << "the header comes at once";
    ASSERT_TRUE(modem.accept());
    ASSERT_TRUE(modem.send(ChunksOf(stream.content, c.cuts(stream.content))));
    ASSERT_TRUE(waitForCsvLines(static_cast<std::size_t>(c.beacons) + 1)) << err();
    stop(c.signal);

    expectRecorded(stream.frames, static_cast<std::size_t>(c.beacons), ",");
    // The values are those the frames were built from, whatever the times.
    TempDir reference;
    ASSERT_TRUE(CaptureBuilder()
                    .addRaw(ExpectedCapture(stream.frames, 0))
                    .writeTo(reference.file("r.kss")));
    std::string expected;
    AppendCsvHeader(expected, ChannelCaptions());
    Module1 m;
    StartLoad(m);
    NullListener listener;
    const BeaconStream toCsv = [&](const BeaconRecord& b) {
        AppendCsvBeaconLine(expected, b, ',');
    };
    ASSERT_TRUE(ReadKissFile(m, reference.file("r.kss"), listener, &toCsv).ok);
    EXPECT_EQ(ValueColumns(ReadFileBytes(csv)), ValueColumns(expected));
    // One line per beacon on stdout: time, number, call sign.
    const std::vector<std::string> said = SplitCrLfLines([&] {
        std::string text = out();
        std::string crlf;
        for (char ch : text) {
            if (ch == '\n') crlf += '\r';
            crlf += ch;
        }
        return crlf;
    }());
    ASSERT_GE(said.size(), static_cast<std::size_t>(c.beacons));
    EXPECT_TRUE(said[0].ends_with(" beacon 1 QZ4TW")) << said[0];
    EXPECT_TRUE(IsTimeText(MakeTimeFrame(said[0].substr(0, 19)))) << said[0];
}

INSTANTIATE_TEST_SUITE_P(Chunks, KissTcpWire, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KissTcpTest, ALostConnectionDropsTheFrameItCutAndIsTriedAgain) {
    const ModemStream stream = MakeModemStream(4, 8);
    const std::size_t cut = stream.content.size() * 3 / 5;
    const Bytes part(stream.content.begin(), stream.content.begin() + static_cast<long>(cut));
    std::vector<Bytes> before;  // the frames whose FEND came before the cut
    for (const Bytes& frame : ReferenceKissFrames(part)) before.push_back(frame);
    ASSERT_LT(before.size(), stream.frames.size());
    const auto beaconsBefore = static_cast<std::size_t>(std::count_if(
        before.begin(), before.end(), [](const Bytes& f) { return f.size() == kBeaconFrameSize; }));

    LocalKissServer modem;
    startDecoder(modem.port());
    ASSERT_TRUE(modem.accept());
    ASSERT_TRUE(modem.send(part));
    ASSERT_TRUE(WaitUntil(
        10, [&] { return RecordedFrames(ReadFileBytes(capture)).size() == before.size(); }));
    modem.hangUp();
    ASSERT_TRUE(modem.accept(10)) << "tried again within 2 s";
    ASSERT_TRUE(modem.send(stream.content));
    ASSERT_TRUE(waitForCsvLines(1 + beaconsBefore + 4));
    stop();

    std::vector<Bytes> all = before;
    all.insert(all.end(), stream.frames.begin(), stream.frames.end());
    expectRecorded(all, beaconsBefore + 4);
    EXPECT_NE(err().find("connection to 127.0.0.1:" + std::to_string(modem.port()) +
                         " lost, retrying every 2 seconds"),
              std::string::npos)
        << err();
}

TEST_F(KissTcpTest, ARefusedConnectionIsSaidOnceAndTriedUntilTheModemListens) {
    const std::uint16_t port = FreeLoopbackPort();
    startDecoder(port);
    const std::string refused =
        "connection to 127.0.0.1:" + std::to_string(port) + " refused, retrying every 2 seconds";
    ASSERT_TRUE(WaitUntil(10, [&] { return err().find(refused) != std::string::npos; })) << err();
    LocalKissServer modem(port);
    ASSERT_TRUE(modem.accept(10));
    const ModemStream stream = MakeModemStream(2, 4);
    ASSERT_TRUE(modem.send(stream.content));
    ASSERT_TRUE(waitForCsvLines(3));
    stop();
    expectRecorded(stream.frames, 2);
    const std::string said = err();
    EXPECT_EQ(said.find(refused), said.rfind(refused)) << "said once: " << said;
    EXPECT_NE(said.find("connected to 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST_F(KissTcpTest, HostilePeersRecordNothingOfWhatIsNoDataFrame) {
    struct Case {
        const char* name;
        Bytes before;  // sent ahead of a beacon
    };
    Bytes megabyte(1 << 20, 0x41);
    megabyte.insert(megabyte.begin(), 192);
    CaptureBuilder commands;
    commands.addTime("2001-01-01 00:00:00").add(Bytes{0x01, 30}).add(Bytes{0xFF});
    const Case cases[] = {
        {"a megabyte without a FEND", megabyte},
        {"time frame and other commands", commands.bytes()},
    };
    const Bytes beacon = MakeBeaconFrame(ChannelValues{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(capture);
        LocalKissServer modem;
        startDecoder(modem.port());
        ASSERT_TRUE(modem.accept());
        CaptureBuilder then;
        then.add(beacon);
        ASSERT_TRUE(modem.send(std::vector<Bytes>{c.before, then.bytes()}));
        ASSERT_TRUE(waitForCsvLines(2)) << err();
        stop();
        expectRecorded({beacon}, 1);
    }
}

TEST_F(KissTcpTest, AnExistingCaptureIsAppendedToAndItsBeaconsStartTheCsv) {
    CaptureBuilder earlier;
    earlier.addTime("2026-12-12 19:00:00").add(MakeBeaconFrame(ChannelValues{}));
    ASSERT_TRUE(earlier.writeTo(capture));
    LocalKissServer modem;
    startDecoder(modem.port());
    ASSERT_TRUE(waitForCsvLines(2));
    ASSERT_TRUE(modem.accept());
    const ModemStream stream = MakeModemStream(2, 9);
    ASSERT_TRUE(modem.send(stream.content));
    ASSERT_TRUE(waitForCsvLines(4));
    stop();

    const std::string written = ReadFileBytes(capture);
    const std::string old(earlier.bytes().begin(), earlier.bytes().end());
    EXPECT_EQ(written.substr(0, old.size()), old);
    EXPECT_EQ(ReadFileBytes(csv), csvOfCaptureByAll());
    EXPECT_EQ(SplitCrLfLines(ReadFileBytes(csv))[1].substr(0, 19), "2026-12-12 19:00:00");
}

TEST_F(KissTcpTest, WrongCommandLinesAndUnwritableCaptures) {
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"no capture", {"--kiss-tcp", "127.0.0.1:8001"}, 2, "--kiss-tcp needs --capture"},
        {"capture alone", {"--capture", capture}, 2, "--capture is for --kiss-tcp"},
        {"no port", {"--kiss-tcp", "127.0.0.1", "--capture", capture}, 2, "HOST:PORT"},
        {"port 0", {"--kiss-tcp", "127.0.0.1:0", "--capture", capture}, 2, "HOST:PORT"},
        {"port too high", {"--kiss-tcp", "localhost:65536", "--capture", capture}, 2, "HOST:PORT"},
        {"with files", {"--kiss-tcp", "127.0.0.1:1", "--capture", capture, "x.kss"}, 2, "no files"},
        {"with --all", {"--kiss-tcp", "127.0.0.1:1", "--capture", capture, "--all"}, 2, "--all"},
        {"capture is a folder",
         {"--kiss-tcp", "127.0.0.1:1", "--capture", dir.file("folder")},
         1,
         "is a folder"},
        {"CSV is the capture",
         {"--kiss-tcp", "127.0.0.1:1", "--capture", capture, "-o", capture},
         1,
         "the same file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess run;
        std::vector<std::string> argv = {kDecoder};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(run.start(argv, dir.file("out.txt"), dir.file("err.txt")));
        EXPECT_EQ(run.wait(), c.exitCode);
        EXPECT_NE(err().find(c.says), std::string::npos) << err();
    }
    EXPECT_FALSE(std::filesystem::exists(capture)) << "nothing written for a wrong command line";
}

}  // namespace
