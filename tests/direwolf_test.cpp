// End to end with a real software modem: our beacons as 1200 baud AFSK audio (Dire Wolf's
// gen_packets), decoded by direwolf from its standard input and served on its KISS TCP port,
// received by plovantis-decode --kiss-tcp --archive --upload and uploaded to the network's
// database played on loopback. direwolf binds that port on every interface, so the
// whole check runs in a private network namespace whose only interface is loopback: the test
// executable runs itself again under `unshare --net`, and that second run brings loopback up and
// does the work.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "decoding/Decoder.h"
#include "input/KissReader.h"
#include "output/Exports.h"
#include "support/ChildProcess.h"
#include "support/Frames.h"
#include "support/LocalKissServer.h"
#include "support/LocalSatnogsServer.h"
#include "support/TempDir.h"
#include "support/Tnc2.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

const std::string kDecoder = std::string(PLOVANTIS_BINARY_DIR) + "/cli/plovantis-decode";
constexpr const char* kInsideVariable = "PLOVANTIS_IN_PRIVATE_NETWORK";
constexpr int kSampleRate = 44100;

#ifndef _WIN32  // the helpers of a test that runs on Linux only
// The sample data of a WAV file that gen_packets wrote (16-bit mono PCM); empty when unreadable.
std::string WavData(const std::string& path) {
    const std::string wav = ReadFileBytes(path);
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
        return {};
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::uint32_t size =
            static_cast<std::uint8_t>(wav[at + 4]) | static_cast<std::uint8_t>(wav[at + 5]) << 8 |
            static_cast<std::uint8_t>(wav[at + 6]) << 16 |
            static_cast<std::uint32_t>(static_cast<std::uint8_t>(wav[at + 7])) << 24;
        if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

std::string ProgramPath(const std::string& name) {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        const std::string path = std::string(folder) + name;
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

// Runs a program to its end; its exit code.
int RunToEnd(const std::vector<std::string>& argv, const TempDir& dir, double seconds = 60) {
    ChildProcess child;
    if (!child.start(argv, dir.file("run-out.txt"), dir.file("run-err.txt"))) return -1;
    return child.wait(seconds);
}

// The CSV's lines without the time column.
std::vector<std::string> ValueColumns(const std::string& csv) {
    std::vector<std::string> lines = SplitCrLfLines(csv);
    for (std::string& line : lines) line = line.substr(line.find(';'));
    return lines;
}
#endif

TEST(Direwolf, BeaconsSentAsAudioArriveLiveWithTheirValues) {
#ifdef _WIN32
    GTEST_SKIP() << "direwolf in a private network namespace needs Linux";
#else
    ASSERT_FALSE(ProgramPath("direwolf").empty()) << "direwolf is installed by ./dev deps";
    ASSERT_FALSE(ProgramPath("gen_packets").empty()) << "gen_packets comes with direwolf";
    const std::string unshare = ProgramPath("unshare");
    TempDir dir;
    if (unshare.empty() || RunToEnd({unshare, "--net", "--", ProgramPath("true")}, dir) != 0) {
        GTEST_SKIP() << "unshare --net is not permitted here (it needs root or user namespaces), "
                        "so direwolf cannot be kept off the network interfaces: not run";
    }
    ::setenv(kInsideVariable, "1", 1);
    ChildProcess inside;
    const bool started = inside.start(
        {unshare, "--net", "--", std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=DirewolfInPrivateNetwork.*"},
        dir.file("inside-out.txt"), dir.file("inside-err.txt"));
    ::unsetenv(kInsideVariable);
    ASSERT_TRUE(started);
    const int exitCode = inside.wait(240);
    EXPECT_EQ(exitCode, 0) << ReadFileBytes(dir.file("inside-out.txt"))
                           << ReadFileBytes(dir.file("inside-err.txt"));
    EXPECT_NE(ReadFileBytes(dir.file("inside-out.txt")).find("[  PASSED  ] 1 test"),
              std::string::npos)
        << ReadFileBytes(dir.file("inside-out.txt"));
#endif
}

#ifndef _WIN32
// The part that runs inside the private network namespace.
class DirewolfInPrivateNetwork : public ::testing::Test {
  public:
    void TestBody() override;
};

void DirewolfInPrivateNetwork::TestBody() {
    TempDir dir;
    ASSERT_EQ(RunToEnd({ProgramPath("ip"), "link", "set", "lo", "up"}, dir), 0);

    // Beacons with random values, an extended beacon and a ground station's frame; each one's
    // text within the 399 characters that gen_packets reads of a line (a byte written as <0xNN>
    // takes six).
    std::mt19937 rng(1212);
    auto fitting = [](auto make) {
        for (;;) {
            Bytes frame = make();
            if (Tnc2MonitorText(frame).value_or(std::string(400, ' ')).size() <= 399) return frame;
        }
    };
    std::vector<Bytes> frames;
    constexpr int kBeacons = 10;
    for (int i = 0; i < kBeacons; ++i) {
        frames.push_back(fitting([&] { return MakeBeaconFrame(RandomChannelValues(rng)); }));
        if (i == 3) {
            frames.push_back(fitting([&] {
                Bytes frame = MakeAx25Header();
                while (frame.size() < kExtendedBeaconFrameSize)
                    frame.push_back(static_cast<std::uint8_t>(rng()));
                return frame;
            }));
        }
        if (i == 6) frames.push_back(MakeDataFrame(60, "DL0PLV"));
    }
    // Their audio: one gen_packets run per frame (one frame per input file, no newline),
    // with a little silence between the frames.
    std::string audio;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::optional<std::string> text = Tnc2MonitorText(frames[i]);
        ASSERT_TRUE(text.has_value()) << i;
        const std::string txt = dir.file("frame" + std::to_string(i) + ".txt");
        const std::string wav = dir.file("frame" + std::to_string(i) + ".wav");
        std::ofstream(txt, std::ios::binary) << *text;
        ASSERT_EQ(RunToEnd({ProgramPath("gen_packets"), "-r", std::to_string(kSampleRate), "-o",
                            wav, txt},
                           dir),
                  0)
            << ReadFileBytes(dir.file("run-err.txt"));
        const std::string samples = WavData(wav);
        ASSERT_FALSE(samples.empty()) << wav;
        audio += samples;
        audio.append(kSampleRate / 5 * 2, '\0');
    }

    const std::uint16_t port = FreeLoopbackPort();
    const std::string config = dir.file("direwolf.conf");
    std::ofstream(config) << "ADEVICE stdin null\nARATE 44100\nMODEM 1200\nKISSPORT " << port
                          << "\nAGWPORT 0\n";
    ChildProcess direwolf;
    const std::string said = dir.file("direwolf.txt");
    ASSERT_TRUE(direwolf.start({ProgramPath("direwolf"), "-t", "0", "-c", config}, said,
                               dir.file("direwolf-err.txt"), true));
    ASSERT_TRUE(WaitUntil(30, [&] {
        return ReadFileBytes(said).find("Ready to accept KISS TCP client") != std::string::npos;
    })) << ReadFileBytes(said);

    const std::string capture = dir.file("pass.kss");
    const std::string csv = dir.file("pass_beacon.csv");
    // The reception uploads what it archives to the network's database, played here.
    LocalSatnogsServer database;
    ChildProcess decoder;
    ASSERT_TRUE(decoder.start(
        {kDecoder, "--kiss-tcp", "127.0.0.1:" + std::to_string(port), "--capture", capture,
         "--archive", dir.file("station.sqlite"), "--upload", "--station", "DL1ABC", "--latitude",
         "49.73145", "--longitude", "8.95564", "--norad", "99999", "--satnogs-url", database.url()},
        dir.file("decoder-out.txt"), dir.file("decoder-err.txt")));
    ASSERT_TRUE(WaitUntil(30, [&] {
        return ReadFileBytes(said).find("Attached to KISS TCP client application") !=
               std::string::npos;
    })) << ReadFileBytes(said);
    ASSERT_TRUE(direwolf.writeStdin(
        std::span(reinterpret_cast<const std::uint8_t*>(audio.data()), audio.size())));
    const bool allArrived =
        WaitUntil(120, [&] { return SplitCrLfLines(ReadFileBytes(csv)).size() == 1 + kBeacons; });
    // The beacons and the extended beacon (not the ground station's frame), each once.
    const bool allUploaded =
        WaitUntil(30, [&] { return database.uploads().size() >= kBeacons + 1; });
    decoder.signal(SIGTERM);
    EXPECT_EQ(decoder.wait(), 0) << ReadFileBytes(dir.file("decoder-err.txt"));
    direwolf.signal(SIGTERM);
    direwolf.closeStdin();
    direwolf.wait(10);
    ASSERT_TRUE(allArrived) << ReadFileBytes(said) << ReadFileBytes(dir.file("decoder-err.txt"));

    // Every beacon with its values, in order.
    std::string expected;
    AppendCsvHeader(expected, ChannelCaptions());
    for (const Bytes& frame : frames) {
        if (frame.size() != kBeaconFrameSize) continue;
        BeaconRecord record;
        DecodeBeaconValues(frame, record);
        AppendCsvBeaconLine(expected, record, '.');
    }
    const std::string liveCsv = ReadFileBytes(csv);
    EXPECT_EQ(ValueColumns(liveCsv), ValueColumns(expected));
    // One line per beacon on standard output.
    const std::string listed = ReadFileBytes(dir.file("decoder-out.txt"));
    for (int n = 1; n <= kBeacons; ++n) {
        EXPECT_NE(listed.find(" beacon " + std::to_string(n) + " QZ4TW\n"), std::string::npos)
            << listed;
    }

    // The capture, read again, gives the same CSV.
    const std::string again = dir.file("again.csv");
    ASSERT_EQ(RunToEnd({kDecoder, "--all", "-o", again, capture}, dir), 0);
    EXPECT_EQ(ReadFileBytes(again), liveCsv);
    // And holds every frame the modem passed on: the beacons, the extended beacon and the ground
    // station's frame, as sent but for the bits direwolf sets in the source's SSID byte.
    Module1 m;
    StartLoad(m);
    NullListener listener;
    ASSERT_TRUE(ReadKissFile(m, capture, listener).ok);
    EXPECT_EQ(m.BeaconCount.asNumber(), kBeacons);
    EXPECT_EQ(m.ExtendedBeaconCount, 1);
    std::vector<Bytes> received;
    const std::string bytes = ReadFileBytes(capture);
    for (Bytes frame : ReferenceKissFrames(
             std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))) {
        if (frame[0] == 9) continue;
        frame[14] &= 0x7F;  // direwolf sets the command/response bit of the source address
        received.push_back(frame);
    }
    EXPECT_EQ(received, frames);

    ASSERT_TRUE(allUploaded) << ReadFileBytes(dir.file("decoder-err.txt"));
    std::vector<std::string> uploaded;
    for (const StoredUpload& upload : database.uploads()) {
        std::string hex = upload.fields.at("frame");
        // The source's SSID byte, as above (its 14th byte without the command byte).
        const int ssid = std::stoi(hex.substr(26, 2), nullptr, 16) & 0x7F;
        const char* digits = "0123456789ABCDEF";
        hex[26] = digits[ssid >> 4];
        hex[27] = digits[ssid & 15];
        uploaded.push_back(hex);
        EXPECT_EQ(upload.fields.at("source"), "DL1ABC");
    }
    std::vector<std::string> sent;
    for (const Bytes& frame : frames) {
        if (frame.size() == kBeaconFrameSize || frame.size() == kExtendedBeaconFrameSize) {
            sent.push_back(SatnogsHex(frame));
        }
    }
    EXPECT_EQ(uploaded, sent);
}

// Registered only in the run inside the namespace, so that an ordinary run lists just the test
// above.
const bool kInsideRegistered = [] {
    if (std::getenv(kInsideVariable) == nullptr) return false;
    ::testing::RegisterTest("DirewolfInPrivateNetwork", "BeaconsArriveThroughTheModem", nullptr,
                            nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new DirewolfInPrivateNetwork; });
    return true;
}();
#endif

}  // namespace
