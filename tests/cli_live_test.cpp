// plovantis-decode --kiss-tcp against a modem played by the test on 127.0.0.1: what it records,
// the CSV it writes as beacons arrive, and how it takes refusals, losses, hostile peers and
// signals. The recorded capture must give, read again, what was seen live.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    // exitCode: 3 for a capture without any beacon.
    std::string csvOfCaptureByAll(const std::string& decimalPoint = ".", int exitCode = 0) {
        ChildProcess all;
        const std::string path = dir.file("all.csv");
        EXPECT_TRUE(
            all.start({kDecoder, "--all", "--decimal-point", decimalPoint, "-o", path, capture},
                      dir.file("all-out.txt"), dir.file("all-err.txt")));
        EXPECT_EQ(all.wait(), exitCode);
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
#ifdef SIGHUP
    {"whole_ended_by_a_hangup", 3, [](const Bytes&) { return std::vector<std::size_t>{}; }, SIGHUP},
#endif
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
         2,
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

#ifndef _WIN32
// Entries of the folder whose names end in ".tmp": temporary files left behind.
std::vector<std::string> TemporaryFiles(const TempDir& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().string().ends_with(".tmp")) found.push_back(entry.path().string());
    }
    return found;
}

// A capture of many beacons, so that reading it again takes a while.
void WriteLargeCapture(const std::string& path, int copies) {
    std::mt19937 rng(5);
    CaptureBuilder block;
    for (int i = 0; i < 100; ++i) {
        block.addTime("2026-12-12 19:00:00").add(MakeBeaconFrame(RandomChannelValues(rng)));
    }
    std::ofstream out(path, std::ios::binary);
    for (int n = 0; n < copies; ++n) {
        out.write(reinterpret_cast<const char*>(block.bytes().data()),
                  static_cast<std::streamsize>(block.bytes().size()));
    }
}

// The CSV and the capture are opened in that order of safety: a capture that can't be opened
// leaves an earlier CSV as it was.
TEST_F(KissTcpTest, AnEarlierCsvStaysWhenTheCaptureCannotBeOpened) {
    std::ofstream(csv) << "earlier";
    startDecoder(FreeLoopbackPort(), {"--capture", dir.file("missing/pass.kss"), "-o", csv});
    EXPECT_EQ(decoder.wait(), 1);
    EXPECT_NE(err().find("No such file or directory"), std::string::npos) << err();
    EXPECT_EQ(ReadFileBytes(csv), "earlier");
    EXPECT_TRUE(TemporaryFiles(dir).empty());
}

// A stop while an existing capture is read again (a restart after months of reception): the
// reception ends at once and cleanly, the capture whole, the CSV as it was or complete.
TEST_F(KissTcpTest, ASignalWhileTheCaptureIsReadAgainEndsCleanly) {
    WriteLargeCapture(capture, 2000);  // 200 000 beacons
    const std::string before = ReadFileBytes(capture);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::ofstream(csv) << "earlier";
        startDecoder(FreeLoopbackPort());
        // The rebuilt CSV has begun: a temporary file beside it (or, before, the CSV itself).
        ASSERT_TRUE(WaitUntil(
            20, [&] { return !TemporaryFiles(dir).empty() || ReadFileBytes(csv) != "earlier"; }));
        decoder.signal(signal);
        EXPECT_EQ(decoder.wait(), 0) << err();
        EXPECT_EQ(ReadFileBytes(capture), before);
        const std::string after = ReadFileBytes(csv);
        if (after != "earlier") {
            EXPECT_EQ(after, csvOfCaptureByAll());
        }
        EXPECT_TRUE(TemporaryFiles(dir).empty());
    }
}

// A standard output whose reader went away (| head): the reception ends with a message and
// exit status 1, both files whole.
TEST_F(KissTcpTest, AClosedStandardOutputEndsTheReceptionWithWholeFiles) {
    const std::string fifo = dir.file("stdout.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    LocalKissServer modem;
    std::vector<std::string> argv = {
        kDecoder, "--kiss-tcp", "127.0.0.1:" + std::to_string(modem.port()), "--capture", capture};
    ASSERT_TRUE(decoder.start(argv, fifo, dir.file("err.txt")));
    ASSERT_TRUE(modem.accept());
    ::close(reader);
    const ModemStream stream = MakeModemStream(3, 31);
    ASSERT_TRUE(modem.send(stream.content));
    EXPECT_EQ(decoder.wait(), 1) << err();
    EXPECT_NE(err().find("cannot write to standard output"), std::string::npos) << err();
    EXPECT_EQ(ReadFileBytes(csv), csvOfCaptureByAll());
    EXPECT_FALSE(RecordedFrames(ReadFileBytes(capture)).empty());
}

// A file size limit (ulimit -f) on the capture or on the CSV: the reception ends with the
// reason and exit status 1, the capture whole up to its last frame, the CSV up to its last line.
TEST_F(KissTcpTest, AFileSizeLimitEndsTheReceptionWithWholeFiles) {
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        int allExitCode;  // of --all over the capture: 3 when it holds no beacon
    };
    std::mt19937 rng(17);
    Case beacons{"the CSV reaches the limit first", {}, 0};
    for (int i = 0; i < 30; ++i)
        beacons.frames.push_back(MakeBeaconFrame(RandomChannelValues(rng)));
    Case longFrames{"the capture reaches the limit first", {}, 3};
    for (int i = 0; i < 30; ++i) longFrames.frames.push_back(MakeDataFrame(700));
    for (const Case& c : {beacons, longFrames}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(capture);
        std::filesystem::remove(csv);
        LocalKissServer modem;
        const std::string command = "ulimit -f 16 && exec '" + kDecoder +
                                    "' --kiss-tcp 127.0.0.1:" + std::to_string(modem.port()) +
                                    " --capture '" + capture + "'";
        ASSERT_TRUE(
            decoder.start({"/bin/sh", "-c", command}, dir.file("out.txt"), dir.file("err.txt")));
        ASSERT_TRUE(modem.accept());
        CaptureBuilder sent;
        for (const Bytes& frame : c.frames) sent.add(frame);
        ASSERT_TRUE(modem.send(sent.bytes()));
        EXPECT_EQ(decoder.wait(), 1) << err();
        EXPECT_NE(err().find(std::generic_category().message(EFBIG)), std::string::npos) << err();
        const std::vector<Bytes> recorded = RecordedFrames(ReadFileBytes(capture));
        ASSERT_LE(recorded.size(), c.frames.size());
        EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), c.frames.begin()));
        EXPECT_TRUE(ReadFileBytes(capture).ends_with(static_cast<char>(kFend)));
        const std::string written = ReadFileBytes(csv);
        EXPECT_TRUE(written.ends_with("\r\n"));
        EXPECT_TRUE(csvOfCaptureByAll(".", c.allExitCode).starts_with(written));
    }
}

// Outputs that are no regular file: a full device is found at once, before any frame arrives;
// a FIFO is written when a reader is there and refused at once when none is.
TEST_F(KissTcpTest, DevicesAndFifosAsTheCsvAreFoundOutAtOnce) {
    startDecoder(FreeLoopbackPort(), {"-o", "/dev/full"});
    EXPECT_EQ(decoder.wait(5), 1) << "the header failed at once";
    EXPECT_NE(err().find(std::generic_category().message(ENOSPC)), std::string::npos) << err();

    const std::string fifo = dir.file("csv.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    startDecoder(FreeLoopbackPort(), {"-o", fifo});
    EXPECT_EQ(decoder.wait(5), 1) << "no waiting for a reader";
    EXPECT_NE(err().find("no process reads"), std::string::npos) << err();

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    LocalKissServer modem;
    startDecoder(modem.port(), {"-o", fifo});
    ASSERT_TRUE(modem.accept());
    const ModemStream stream = MakeModemStream(2, 41);
    ASSERT_TRUE(modem.send(stream.content));
    std::string got;
    ASSERT_TRUE(WaitUntil(10, [&] {
        char buffer[4096];
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        return SplitCrLfLines(got).size() == 3;
    }));
    stop();
    ::close(reader);
    EXPECT_EQ(got, csvOfCaptureByAll());
}
#endif

}  // namespace
