// A modem that vanishes without a word (its machine crashed, a cable pulled): TCP keepalive must
// notice it and the link must be tried again until the modem is back. The modem is played by the
// test in a network namespace of its own, reached over a veth pair whose far end is then
// removed. All of it runs in a private network namespace (the test executable runs itself again
// under `unshare --net`), so that the machine's own interfaces are never touched. The keepalive
// times are shortened for the test through PLOVANTIS_TEST_KEEPALIVE.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Frames.h"
#include "support/LocalKissServer.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

using namespace plovantis;
using namespace plovantis::test;

namespace {

const std::string kDecoder = std::string(PLOVANTIS_BINARY_DIR) + "/cli/plovantis-decode";
constexpr const char* kInsideVariable = "PLOVANTIS_IN_PRIVATE_NETWORK";

#ifndef _WIN32
std::string ProgramPath(const std::string& name) {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        const std::string path = std::string(folder) + name;
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

int RunToEnd(const std::vector<std::string>& argv, const TempDir& dir) {
    ChildProcess child;
    if (!child.start(argv, dir.file("run-out.txt"), dir.file("run-err.txt"))) return -1;
    return child.wait(30);
}
#endif

TEST(VanishedPeer, KeepaliveNoticesItAndTheLinkIsTriedAgainUntilItIsBack) {
#ifdef _WIN32
    GTEST_SKIP() << "network namespaces need Linux";
#else
    const std::string unshare = ProgramPath("unshare");
    const std::string ip = ProgramPath("ip");
    TempDir dir;
    if (unshare.empty() || ip.empty() ||
        RunToEnd({unshare, "--net", "--", ProgramPath("true")}, dir) != 0) {
        GTEST_SKIP() << "unshare --net is not permitted here (it needs root or user namespaces), "
                        "so the test cannot make a network of its own: not run";
    }
    ::setenv(kInsideVariable, "1", 1);
    ChildProcess inside;
    const bool started = inside.start(
        {unshare, "--net", "--", std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=VanishedPeerInPrivateNetwork.*"},
        dir.file("inside-out.txt"), dir.file("inside-err.txt"));
    ::unsetenv(kInsideVariable);
    ASSERT_TRUE(started);
    const int exitCode = inside.wait(120);
    const std::string out = ReadFileBytes(dir.file("inside-out.txt"));
    if (out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(exitCode, 0) << out << ReadFileBytes(dir.file("inside-err.txt"));
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
#endif
}

#ifndef _WIN32
// The part that runs inside the private network namespace.
class VanishedPeerInPrivateNetwork : public ::testing::Test {
  public:
    void TestBody() override;
};

void VanishedPeerInPrivateNetwork::TestBody() {
    TempDir dir;
    const std::string ip = ProgramPath("ip");
    const std::string unshare = ProgramPath("unshare");
    const std::string nsenter = ProgramPath("nsenter");
    ASSERT_FALSE(nsenter.empty());
    ASSERT_EQ(RunToEnd({ip, "link", "set", "lo", "up"}, dir), 0);

    // The modem's machine: a namespace held by a sleeping process, and a cable to it.
    ChildProcess machine;
    ASSERT_TRUE(machine.start({unshare, "--net", "--", ProgramPath("sleep"), "300"},
                              dir.file("machine-out.txt"), dir.file("machine-err.txt")));
    const std::string machineNet = "/proc/" + std::to_string(machine.pid()) + "/ns/net";
    ASSERT_TRUE(WaitUntil(10, [&] {
        std::error_code ec;
        return std::filesystem::read_symlink(machineNet, ec) !=
               std::filesystem::read_symlink("/proc/self/ns/net", ec);
    }));
    const auto onMachine = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {nsenter, "--net=" + machineNet, "--"});
        return RunToEnd(argv, dir);
    };
    const auto plugIn = [&] {
        ASSERT_EQ(RunToEnd({ip, "link", "add", "plvnear", "type", "veth", "peer", "name", "plvfar",
                            "netns", std::to_string(machine.pid())},
                           dir),
                  0)
            << ReadFileBytes(dir.file("run-err.txt"));
        ASSERT_EQ(RunToEnd({ip, "addr", "add", "10.77.0.1/24", "dev", "plvnear"}, dir), 0);
        ASSERT_EQ(RunToEnd({ip, "link", "set", "plvnear", "up"}, dir), 0);
        ASSERT_EQ(onMachine({ip, "addr", "add", "10.77.0.2/24", "dev", "plvfar"}), 0);
        ASSERT_EQ(onMachine({ip, "link", "set", "plvfar", "up"}), 0);
    };
    plugIn();

    // The modem listens on the machine: its socket is made there, then used from here.
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int away = ::open(machineNet.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_GE(away, 0);
    ASSERT_EQ(::setns(away, CLONE_NEWNET), 0);
    auto modem = std::make_unique<LocalKissServer>(asio::ip::make_address("10.77.0.2"), 0);
    ASSERT_EQ(::setns(home, CLONE_NEWNET), 0);
    ::close(home);
    ::close(away);

    // Keepalive after 1 s of quiet, a probe a second, lost after 2 unanswered ones.
    ::setenv("PLOVANTIS_TEST_KEEPALIVE", "1,1,2", 1);
    const std::string peer = "10.77.0.2:" + std::to_string(modem->port());
    const std::string capture = dir.file("pass.kss");
    const std::string csv = dir.file("pass_beacon.csv");
    ChildProcess decoder;
    ASSERT_TRUE(decoder.start({kDecoder, "--kiss-tcp", peer, "--capture", capture},
                              dir.file("out.txt"), dir.file("err.txt")));
    ::unsetenv("PLOVANTIS_TEST_KEEPALIVE");
    const auto err = [&] { return ReadFileBytes(dir.file("err.txt")); };
    const auto csvLines = [&] { return SplitCrLfLines(ReadFileBytes(csv)).size(); };
    ASSERT_TRUE(modem->accept(10)) << err();
    CaptureBuilder wire;
    wire.add(MakeBeaconFrame(ChannelValues{}));
    ASSERT_TRUE(modem->send(wire.bytes()));
    ASSERT_TRUE(WaitUntil(10, [&] { return csvLines() == 2; })) << err();

    // The cable is pulled: the far end goes, and nothing ever says so on the connection.
    ASSERT_EQ(onMachine({ip, "link", "del", "plvfar"}), 0);
    ASSERT_TRUE(WaitUntil(
        20, [&] { return err().find("connection to " + peer + " lost") != std::string::npos; }))
        << "keepalive notices the vanished peer\n"
        << err();

    // Plugged in again: the link is tried until the modem answers, and reception resumes.
    plugIn();
    ASSERT_TRUE(modem->accept(20)) << err();
    ASSERT_TRUE(modem->send(wire.bytes()));
    ASSERT_TRUE(WaitUntil(10, [&] { return csvLines() == 3; })) << err();
    decoder.signal(SIGTERM);
    EXPECT_EQ(decoder.wait(), 0) << err();
    machine.signal(SIGKILL);
    machine.wait();
}

// Registered only in the run inside the namespace, so that an ordinary run lists just the test
// above.
const bool kInsideRegistered = [] {
    if (std::getenv(kInsideVariable) == nullptr) return false;
    ::testing::RegisterTest("VanishedPeerInPrivateNetwork", "KeepaliveNoticesTheVanishedModem",
                            nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new VanishedPeerInPrivateNetwork; });
    return true;
}();
#endif

}  // namespace
