// plovantis-decode --kiss-tcp against a modem played by the test on 127.0.0.1: what it records,
// the CSV it writes as beacons arrive, and how it takes refusals, losses, hostile peers and
// signals. The recorded capture must give, read again, what was seen live.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "input/KissReader.h"
#include "input/LiveCapture.h"
#include "input/links/AgwLink.h"
#include "output/BeaconJson.h"
#include "output/Exports.h"
#include "support/AgwFrames.h"
#include "support/ChildProcess.h"
#include "support/Frames.h"
#include "support/LocalKissServer.h"
#include "support/ModemStream.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#endif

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

// How many whole records (a time frame, then a data frame) a capture that is being written holds
// so far: a read beside the writer may end inside a record (the page cache takes a write that
// crosses a page one page at a time), which is no fault of the capture.
#ifndef _WIN32  // the kill test that uses it runs on POSIX systems only
std::size_t WholeRecordsSoFar(const std::string& capture) {
    const std::vector<Bytes> frames = ReferenceKissFrames(
        std::span(reinterpret_cast<const std::uint8_t*>(capture.data()), capture.size()));
    return frames.size() / 2;
}
#endif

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
        startLink({"--kiss-tcp", "127.0.0.1:" + std::to_string(port)}, extra);
    }
    void startLink(const std::vector<std::string>& link, const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {kDecoder};
        argv.insert(argv.end(), link.begin(), link.end());
        argv.insert(argv.end(), {"--capture", capture});
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(decoder.start(argv, dir.file("out.txt"), dir.file("err.txt")));
    }
    bool errSays(const std::string& text, double seconds = 10) {
        return WaitUntil(seconds, [&] { return err().find(text) != std::string::npos; });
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

// With --json the reception writes, instead of the CSV, the JSON Lines of the same beacons in
// the same order: those of the capture as --all reads it, across a restart on that capture.
TEST_F(KissTcpTest, JsonLinesHoldTheBeaconsOfTheCsvOfTheCaptureAlsoAfterARestart) {
    const std::string jsonl = dir.file("pass_beacon.jsonl");
    const auto jsonLines = [&] {
        const std::string text = ReadFileBytes(jsonl);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    const int signals[] = {SIGINT, SIGTERM};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const ModemStream stream = MakeModemStream(3, 40 + static_cast<unsigned>(run));
        LocalKissServer modem;
        startDecoder(modem.port(), {"--json"});
        ASSERT_TRUE(modem.accept());
        ASSERT_TRUE(modem.send(stream.content));
        const auto expected = static_cast<std::size_t>(3 * (run + 1));
        ASSERT_TRUE(WaitUntil(10, [&] { return jsonLines() == expected; })) << err();
        stop(signals[run]);
        EXPECT_FALSE(std::filesystem::exists(csv)) << "JSON Lines instead of the CSV";

        // The capture's beacons, as --all reads them, each as the one formatter writes it.
        std::string fromCapture;
        Module1 m;
        NullListener listener;
        BeaconJsonFormatter json;
        const BeaconStream toJson = [&](const BeaconRecord& b) { json.append(fromCapture, b); };
        ASSERT_TRUE(ReadKissFile(m, capture, listener, &toJson).ok);
        EXPECT_EQ(ReadFileBytes(jsonl), fromCapture);
        // Line for line the beacons of the CSV of the capture: its times, in its order.
        const std::vector<std::string> csvLines = SplitCrLfLines(csvOfCaptureByAll());
        ASSERT_EQ(csvLines.size(), expected + 1);
        std::size_t at = 0;
        for (std::size_t i = 1; i < csvLines.size(); ++i) {
            const std::size_t end = fromCapture.find('\n', at);
            const nlohmann::json line = nlohmann::json::parse(fromCapture.substr(at, end - at));
            std::string iso = csvLines[i].substr(0, 19);
            iso[10] = 'T';
            EXPECT_EQ(line["time"], iso + "Z") << i;
            at = end + 1;
        }
        // Standard output lists the beacons received in this run only.
        EXPECT_NE(out().find(" beacon " + std::to_string(expected) + " QZ4TW"), std::string::npos);
        EXPECT_EQ(out().find(" beacon " + std::to_string(3 * run) + " "), std::string::npos);
    }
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
        {"two links",
         {"--kiss-tcp", "127.0.0.1:1", "--agw", "127.0.0.1:2", "--capture", capture},
         2,
         "one link only"},
        {"doubled brackets", {"--agw", "[[::1]]:80", "--capture", capture}, 2, "HOST:PORT"},
        {"IPv6 without brackets", {"--kiss-tcp", "::1:80", "--capture", capture}, 2, "HOST:PORT"},
        {"serial speed 0", {"--kiss-serial", "/dev/ttyS0:0", "--capture", capture}, 2, "SPEED"},
        {"serial without capture", {"--kiss-serial", "/dev/ttyS0"}, 2, "--kiss-serial needs"},
        {"time-out on serial",
         {"--kiss-serial", "/dev/ttyS0", "--idle-timeout", "60", "--capture", capture},
         2,
         "for TCP links"},
        {"time-out not a number",
         {"--kiss-tcp", "127.0.0.1:1", "--idle-timeout", "1m", "--capture", capture},
         2,
         "--idle-timeout takes"},
        {"time-out without a link", {"--idle-timeout", "60", "x.kss"}, 2, "live reception"},
        {"weekly rotation",
         {"--kiss-tcp", "127.0.0.1:1", "--rotate", "weekly", "--capture", capture},
         2,
         "--rotate takes"},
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

TEST_F(KissTcpTest, AgwAsksForRawFramesAndRecordsEachFrameAsADataFrame) {
    const ModemStream stream = MakeModemStream(4, 33);
    Bytes wire = AgwFrame('R', 0, Bytes{2, 0, 0, 0, 0, 0, 0, 0});  // a version reply comes first
    for (const Bytes& frame : stream.frames) {
        const Bytes raw = AgwRawFrame(0, std::span(frame).subspan(1));
        wire.insert(wire.end(), raw.begin(), raw.end());
    }
    LocalKissServer modem;
    startLink({"--agw", "127.0.0.1:" + std::to_string(modem.port())}, {});
    ASSERT_TRUE(modem.accept());
    EXPECT_EQ(modem.receive(kAgwHeaderSize), AgwRawFramesRequest());
    ASSERT_TRUE(modem.send(ChunksOf(wire, CutsAtRandom(wire, 5, 40))));
    ASSERT_TRUE(waitForCsvLines(5)) << err();
    stop();
    expectRecorded(stream.frames, 4);
}

TEST_F(KissTcpTest, APeerSilentLongerThanTheTimeOutIsLeftAndConnectedAgain) {
    LocalKissServer modem;
    startDecoder(modem.port(), {"--idle-timeout", "1"});
    ASSERT_TRUE(modem.accept());
    const ModemStream first = MakeModemStream(1, 3);
    ASSERT_TRUE(modem.send(first.content));
    ASSERT_TRUE(waitForCsvLines(2));
    // The modem's program hangs: the connection stays open, nothing comes.
    const std::string peer = "127.0.0.1:" + std::to_string(modem.port());
    ASSERT_TRUE(errSays("nothing received from " + peer +
                        " for 1 seconds, closed, retrying every 2 seconds"))
        << err();
    ASSERT_TRUE(modem.accept(10)) << "connected again";
    const ModemStream second = MakeModemStream(2, 4);
    ASSERT_TRUE(modem.send(second.content));
    ASSERT_TRUE(waitForCsvLines(4));
    stop();
    std::vector<Bytes> all = first.frames;
    all.insert(all.end(), second.frames.begin(), second.frames.end());
    expectRecorded(all, 3);
    // Every line on stderr starts with the UTC time.
    const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ plovantis-decode: .*)");
    for (const std::string& line : SplitCrLfLines([&] {
             std::string text;
             for (const char c : err()) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return text;
         }()))
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
}

TEST_F(KissTcpTest, DailyRotationNamesTheFilesAfterTheDay) {
    LocalKissServer modem;
    startDecoder(modem.port(), {"--rotate", "daily"});
    ASSERT_TRUE(modem.accept());
    const ModemStream stream = MakeModemStream(1, 6);
    ASSERT_TRUE(modem.send(stream.content));
    const std::string day = UtcTimeText(SystemUtcSeconds()).substr(0, 10);
    const std::string dayCsv = dir.file("pass-" + day + ".csv");  // named as the capture
    ASSERT_TRUE(WaitUntil(10, [&] { return SplitCrLfLines(ReadFileBytes(dayCsv)).size() == 2; }))
        << err();
    stop();
    EXPECT_EQ(RecordedFrames(ReadFileBytes(dir.file("pass-" + day + ".kss"))), stream.frames);
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_NE(out().find(dayCsv + " has been written"), std::string::npos) << out();
}

#ifndef _WIN32
// A serial TNC played by the test: a pseudo-terminal pair, reached through a link of its own
// (as udev's /dev/serial/by-id names are), so that it can vanish and come back under that name.
class PseudoTerminal {
  public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        // Not inherited by the decoder: unplugging must close the last copy.
        if (master_ < 0 || fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master_) != 0 ||
            unlockpt(master_) != 0)
            return;
        const char* name = ptsname(master_);
        if (name != nullptr) slave_ = name;
    }
    ~PseudoTerminal() { unplug(); }
    const std::string& slave() const { return slave_; }
    bool write(const Bytes& bytes) {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void unplug() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

  private:
    int master_ = -1;
    std::string slave_;
};

TEST_F(KissTcpTest, ASerialTncIsReadAndOpenedAgainWhenItComesBackAfterBeingUnplugged) {
    const std::string device = dir.file("tnc");
    auto tnc = std::make_unique<PseudoTerminal>();
    ASSERT_FALSE(tnc->slave().empty());
    std::filesystem::create_symlink(tnc->slave(), device);
    startLink({"--kiss-serial", device + ":19200"}, {});
    ASSERT_TRUE(errSays("opened " + device + " at 19200 baud")) << err();
    const ModemStream first = MakeModemStream(2, 12);
    ASSERT_TRUE(tnc->write(first.content));
    ASSERT_TRUE(waitForCsvLines(3)) << err();

    tnc->unplug();
    ASSERT_TRUE(errSays(device + " lost")) << err();
    tnc = std::make_unique<PseudoTerminal>();
    std::filesystem::remove(device);
    std::filesystem::create_symlink(tnc->slave(), device);
    ASSERT_TRUE(WaitUntil(10, [&] {
        const std::string said = err();
        const std::size_t first = said.find("opened " + device);
        return first != std::string::npos &&
               said.find("opened " + device, first + 1) != std::string::npos;
    })) << err();
    const ModemStream second = MakeModemStream(2, 13);
    ASSERT_TRUE(tnc->write(second.content));
    ASSERT_TRUE(waitForCsvLines(5)) << err();
    stop();
    std::vector<Bytes> all = first.frames;
    all.insert(all.end(), second.frames.begin(), second.frames.end());
    expectRecorded(all, 4);
}

// With --archive, each link's frames go into the archive as they are recorded, under the link's
// name as source: exported, they are the beacons of the live CSV; forgotten by that name, none
// is left.
TEST_F(KissTcpTest, EachLinkArchivesWhatItRecordsUnderItsOwnName) {
    struct Case {
        const char* option;
        const char* source;  // before the peer's name
    };
    const Case cases[] = {
        {"--kiss-tcp", "kiss-tcp "}, {"--agw", "agw "}, {"--kiss-serial", "kiss-serial "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string archive = dir.file(std::string(c.option + 2) + ".sqlite");
        std::filesystem::remove(capture);
        std::filesystem::remove(csv);
        const ModemStream stream = MakeModemStream(3, 51);
        const std::vector<std::string> extra = {"--archive", archive, "--station", "DL0ABC"};
        LocalKissServer modem;
        PseudoTerminal tnc;
        std::string peer;
        if (std::string(c.option) == "--kiss-serial") {
            ASSERT_FALSE(tnc.slave().empty());
            peer = tnc.slave();
            startLink({c.option, peer}, extra);
            ASSERT_TRUE(errSays("opened " + peer)) << err();
            ASSERT_TRUE(tnc.write(stream.content));
        } else {
            peer = "127.0.0.1:" + std::to_string(modem.port());
            startLink({c.option, peer}, extra);
            ASSERT_TRUE(modem.accept());
            if (std::string(c.option) == "--agw") {
                EXPECT_EQ(modem.receive(kAgwHeaderSize), AgwRawFramesRequest());
                Bytes wire;
                for (const Bytes& frame : stream.frames) {
                    const Bytes raw = AgwRawFrame(0, std::span(frame).subspan(1));
                    wire.insert(wire.end(), raw.begin(), raw.end());
                }
                ASSERT_TRUE(modem.send(wire));
            } else {
                ASSERT_TRUE(modem.send(stream.content));
            }
        }
        ASSERT_TRUE(waitForCsvLines(4)) << err();
        stop();

        ChildProcess tool;
        const auto run = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {kDecoder, "--archive", archive});
            EXPECT_TRUE(tool.start(args, dir.file("tool-out.txt"), dir.file("tool-err.txt")));
            EXPECT_EQ(tool.wait(), 0) << ReadFileBytes(dir.file("tool-err.txt"));
            return ReadFileBytes(dir.file("tool-out.txt"));
        };
        const std::string exported = dir.file("exported.csv");
        run({"--export", "-o", exported});
        std::vector<std::string> archived = ValueColumns(ReadFileBytes(exported));
        std::vector<std::string> live = ValueColumns(ReadFileBytes(csv));
        std::sort(archived.begin(), archived.end());
        std::sort(live.begin(), live.end());
        EXPECT_EQ(archived, live);

        const std::string source = c.source + peer;
        const std::string forgotten = run({"--forget", source});
        EXPECT_TRUE(forgotten.starts_with(source + ": ")) << forgotten;
        EXPECT_EQ(forgotten.find(": 0 receptions"), std::string::npos) << forgotten;
        run({"--export", "-o", exported});
        EXPECT_EQ(SplitCrLfLines(ReadFileBytes(exported)).size(), 1u) << "nothing left";
    }
}
#endif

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

// A receiver killed outright (kill -9) at random instants while frames arrive, and started again
// on the same capture each time: every frame the capture holds is one that was sent, whole and
// after its own time frame (no phantom or corrupted beacon, no wrong time), and each kill loses
// at most the frame that was on its way. The modem sends a frame, in two pieces, only once the
// one before it is in the capture, so that at any instant at most one frame is in flight.
TEST_F(KissTcpTest, KilledAtRandomInstantsItLosesAtMostTheFrameInFlight) {
    std::mt19937 rng(20261213);
    struct Round {
        std::vector<Bytes> confirmed;  // in the capture before the kill
        std::optional<Bytes> inFlight;
    };
    std::vector<Round> rounds;
    constexpr int kKills = 30;
    constexpr int kFramesPerRound = 12;
    for (int kill = 0; kill <= kKills; ++kill) {
        SCOPED_TRACE("round " + std::to_string(kill));
        LocalKissServer modem;
        startDecoder(modem.port());
        ASSERT_TRUE(modem.accept(20)) << err();
        Round round;
        std::vector<Bytes> frames;
        for (int i = 0; i < kFramesPerRound; ++i) {
            frames.push_back(MakeBeaconFrame(RandomChannelValues(rng)));
        }
        std::atomic<bool> killed = false;
        std::mt19937 cuts(static_cast<unsigned>(kill));
        std::thread sender([&] {
            std::size_t inCapture = WholeRecordsSoFar(ReadFileBytes(capture));
            for (const Bytes& frame : frames) {
                round.inFlight = frame;
                const Bytes wire = CaptureBuilder().add(frame).bytes();
                const auto cut = static_cast<long>(1 + cuts() % (wire.size() - 1));
                if (!modem.send({Bytes(wire.begin(), wire.begin() + cut),
                                 Bytes(wire.begin() + cut, wire.end())})) {
                    return;
                }
                if (!WaitUntil(5,
                               [&] {
                                   return killed ||
                                          WholeRecordsSoFar(ReadFileBytes(capture)) > inCapture;
                               }) ||
                    killed) {
                    return;
                }
                ++inCapture;
                round.confirmed.push_back(frame);
                round.inFlight.reset();
            }
        });
        if (kill < kKills) {
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 250));
            decoder.signal(SIGKILL);
            decoder.wait();
            killed = true;
        }
        sender.join();
        if (kill == kKills) stop();
        rounds.push_back(std::move(round));
    }

    // The capture, read as a load reads it, against what was sent round by round.
    const std::string written = ReadFileBytes(capture);
    const std::vector<Bytes> recorded = RecordedFrames(written);
    std::size_t at = 0;
    std::size_t lost = 0;
    for (const Round& round : rounds) {
        for (const Bytes& frame : round.confirmed) {
            ASSERT_LT(at, recorded.size());
            ASSERT_EQ(recorded[at], frame) << "frame " << at;
            ++at;
        }
        if (round.inFlight) {
            if (at < recorded.size() && recorded[at] == *round.inFlight) {
                ++at;
            } else {
                ++lost;
            }
        }
    }
    EXPECT_EQ(at, recorded.size()) << "frames in the capture that were never sent";
    EXPECT_LE(lost, static_cast<std::size_t>(kKills));
    // Reception times only go forward, and the CSV is the capture's.
    const std::vector<Bytes> all = ReferenceKissFrames(
        std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()));
    for (std::size_t i = 2; i < all.size(); i += 2) {
        EXPECT_LE(all[i - 2], all[i]) << "time frame " << i;
    }
    EXPECT_EQ(ReadFileBytes(csv), csvOfCaptureByAll());
}
#endif

}  // namespace
