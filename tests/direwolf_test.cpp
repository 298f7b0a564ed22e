// End to end with a real software modem: the sample pass as 1200 baud AFSK audio (Dire Wolf's
// gen_packets), decoded by one direwolf from its standard input and served at once on its KISS
// TCP port, its AGW port and its KISS pseudo-terminal, received by three plovantis-decode runs
// (--kiss-tcp, --agw, --kiss-serial) that must each record every frame and beacon. direwolf
// binds its ports on every interface, so the whole check runs in a private network namespace
// whose only interface is loopback: the test executable runs itself again under `unshare --net`,
// and that second run brings loopback up and does the work.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "decoding/Decoder.h"
#include "output/Exports.h"
#include "support/ChildProcess.h"
#include "support/Frames.h"
#include "support/LocalKissServer.h"
#include "support/SampleValues.h"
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

    // The sample pass's frames (beacons, extended beacons and the ground station's frames), each
    // one's text within the 399 characters that gen_packets reads of a line (a byte written as
    // <0xNN> takes six).
    const std::string sample = ReadFileBytes(SamplePath("sample-pass.kss"));
    std::vector<Bytes> frames;
    for (const Bytes& frame : ReferenceKissFrames(
             std::span(reinterpret_cast<const std::uint8_t*>(sample.data()), sample.size()))) {
        if (frame[0] == 9) continue;  // our reception times
        frames.push_back(frame);
    }
    // Their audio: one gen_packets run per frame (one frame per input file, no newline),
    // with a little silence between the frames.
    std::string audio;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::optional<std::string> text = Tnc2MonitorText(frames[i]);
        ASSERT_TRUE(text.has_value() && text->size() <= 399) << i;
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

    // One direwolf serving all three links: its KISS TCP port, its AGW port and its KISS
    // pseudo-terminal. "-d a" has it log each request of an AGW client as it takes it.
    const std::uint16_t kissPort = FreeLoopbackPort();
    std::uint16_t agwPort = FreeLoopbackPort();
    while (agwPort == kissPort) agwPort = FreeLoopbackPort();
    const std::string config = dir.file("direwolf.conf");
    std::ofstream(config) << "ADEVICE stdin null\nARATE 44100\nMODEM 1200\nKISSPORT " << kissPort
                          << "\nAGWPORT " << agwPort << "\n";
    ChildProcess direwolf;
    const std::string said = dir.file("direwolf.txt");
    ASSERT_TRUE(direwolf.start({ProgramPath("direwolf"), "-t", "0", "-p", "-d", "a", "-c", config},
                               said, dir.file("direwolf-err.txt"), true));
    const auto saidLine = [&](const std::string& start) {
        const std::string text = ReadFileBytes(said);
        const std::size_t at = text.find(start);
        if (at == std::string::npos) return std::optional<std::string>();
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return std::optional<std::string>();
        return std::optional(text.substr(at + start.size(), end - at - start.size()));
    };
    // The pseudo-terminal by the name direwolf gives it. It links /tmp/kisstnc to it too, but
    // every direwolf -p on the machine (another run of this test among them) takes that name.
    std::optional<std::string> pty;
    ASSERT_TRUE(WaitUntil(30, [&] {
        pty = saidLine("Virtual KISS TNC is available on ");
        return pty && saidLine("Ready to accept KISS TCP client") &&
               saidLine("Ready to accept AGW client");
    })) << ReadFileBytes(said);

    struct Receiver {
        std::string name;
        std::vector<std::string> link;
        std::string open;  // the decoder's message once its link is up
        ChildProcess decoder;
        std::string file(const TempDir& dir, const std::string& what) const {
            return dir.file(name + what);
        }
    };
    Receiver receivers[] = {
        {"kiss-tcp", {"--kiss-tcp", "127.0.0.1:" + std::to_string(kissPort)}, "connected to", {}},
        {"agw", {"--agw", "127.0.0.1:" + std::to_string(agwPort)}, "connected to", {}},
        {"kiss-serial", {"--kiss-serial", *pty}, "opened " + *pty, {}},
    };
    for (Receiver& r : receivers) {
        std::vector<std::string> argv = {kDecoder};
        argv.insert(argv.end(), r.link.begin(), r.link.end());
        argv.insert(argv.end(), {"--capture", r.file(dir, ".kss")});
        ASSERT_TRUE(r.decoder.start(argv, r.file(dir, "-out.txt"), r.file(dir, "-err.txt")));
    }
    // The audio goes only once every link is up: each decoder says so, direwolf has attached
    // both TCP clients, and it has taken the AGW client's request for raw frames. direwolf reads
    // a newly attached AGW client's requests up to a second later, and the frames it decodes
    // before that never go to that client.
    for (Receiver& r : receivers) {
        ASSERT_TRUE(WaitUntil(30,
                              [&] {
                                  return ReadFileBytes(r.file(dir, "-err.txt")).find(r.open) !=
                                         std::string::npos;
                              }))
            << r.name << ": " << ReadFileBytes(r.file(dir, "-err.txt"));
    }
    ASSERT_TRUE(WaitUntil(30, [&] {
        return saidLine("Attached to KISS TCP client application") &&
               saidLine("<<< Activate reception of Frames in raw format from AGWPE client");
    })) << ReadFileBytes(said);
    ASSERT_TRUE(direwolf.writeStdin(
        std::span(reinterpret_cast<const std::uint8_t*>(audio.data()), audio.size())));

    std::string expected;
    AppendCsvHeader(expected, ChannelCaptions());
    int beacons = 0;
    for (const Bytes& frame : frames) {
        if (frame.size() != kBeaconFrameSize) continue;
        BeaconRecord record;
        DecodeBeaconValues(frame, record);
        AppendCsvBeaconLine(expected, record, '.');
        ++beacons;
    }
    const auto lineCount = [&](const Receiver& r) {
        return SplitCrLfLines(ReadFileBytes(r.file(dir, "_beacon.csv"))).size();
    };
    const bool allArrived = WaitUntil(60, [&] {
        for (const Receiver& r : receivers) {
            if (lineCount(r) < 1 + static_cast<std::size_t>(beacons)) return false;
        }
        return true;
    });
    for (Receiver& r : receivers) {
        r.decoder.signal(SIGTERM);
        EXPECT_EQ(r.decoder.wait(), 0) << r.name << ": " << ReadFileBytes(r.file(dir, "-err.txt"));
    }
    direwolf.signal(SIGTERM);
    direwolf.closeStdin();
    direwolf.wait(10);
    if (!allArrived) {
        std::string counts;
        for (const Receiver& r : receivers) {
            counts += r.name + ": " + std::to_string(lineCount(r) - 1) + " of " +
                      std::to_string(beacons) + " beacons\n" +
                      ReadFileBytes(r.file(dir, "-err.txt"));
        }
        FAIL() << counts << ReadFileBytes(said);
    }

    // Over each link: every beacon with its values, in order; one line per beacon on standard
    // output; the capture, read again, gives the same CSV; and it holds every frame of the pass
    // as sent, but for the bit direwolf sets in the source's SSID byte.
    const auto withoutCommandBit = [](Bytes frame) {
        frame[14] &= 0x7F;  // the command/response bit (after the KISS command byte)
        return frame;
    };
    std::vector<Bytes> sent;
    for (const Bytes& frame : frames) sent.push_back(withoutCommandBit(frame));
    for (const Receiver& r : receivers) {
        SCOPED_TRACE(r.name);
        const std::string liveCsv = ReadFileBytes(r.file(dir, "_beacon.csv"));
        EXPECT_EQ(ValueColumns(liveCsv), ValueColumns(expected));
        const std::string listed = ReadFileBytes(r.file(dir, "-out.txt"));
        std::string unlisted;
        for (int n = 1; n <= beacons; ++n) {
            if (listed.find(" beacon " + std::to_string(n) + " QZ4TW\n") == std::string::npos)
                unlisted += " " + std::to_string(n);
        }
        EXPECT_EQ(unlisted, "") << listed;
        const std::string again = r.file(dir, "-again.csv");
        ASSERT_EQ(RunToEnd({kDecoder, "--all", "-o", again, r.file(dir, ".kss")}, dir), 0);
        EXPECT_EQ(ReadFileBytes(again), liveCsv);
        std::vector<Bytes> received;
        const std::string bytes = ReadFileBytes(r.file(dir, ".kss"));
        for (const Bytes& frame : ReferenceKissFrames(
                 std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))) {
            if (frame[0] != 9) received.push_back(withoutCommandBit(frame));
        }
        EXPECT_EQ(received, sent);
    }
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
