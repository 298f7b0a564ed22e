// The link layer without an event loop: what the runner asks of a front end's adapter (open,
// send, timers) as the adapter reports opens, bytes, failures and expiries; the texts it says;
// AGW's framing; and the parsing of the links' command-line forms.

#include "input/links/Link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "input/KissReader.h"
#include "input/LiveCapture.h"
#include "input/links/AgwLink.h"
#include "support/AgwFrames.h"
#include "support/Frames.h"
#include "support/ModemStream.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr std::int64_t kNoon = 1797163200;  // 2026-12-13 12:00:00 UTC

// An adapter that records what it is asked to do.
class RecordingIo final : public LinkIo {
  public:
    // Each open and close is logged as one text, so tests can compare the exact sequence of
    // requests, such as "openTcp ::1 8001".
    void openTcp(const std::string& host, std::uint16_t port) override {
        calls.push_back("openTcp " + host + " " + std::to_string(port));
    }
    void openSerial(const std::string& device, std::uint32_t speed) override {
        calls.push_back("openSerial " + device + " " + std::to_string(speed));
    }
    void send(std::span<const std::uint8_t> bytes) override {
        sent.emplace_back(bytes.begin(), bytes.end());
    }
    void close() override { calls.push_back("close"); }
    // Timers are held by LinkTimer index in three slots. Starting a timer overwrites its duration
    // and stopping it clears the slot, so an empty optional means the timer is not running.
    void startTimer(LinkTimer timer, std::int64_t ms) override {
        timers[static_cast<int>(timer)] = ms;
    }
    void stopTimer(LinkTimer timer) override { timers[static_cast<int>(timer)].reset(); }
    std::optional<std::int64_t> timer(LinkTimer t) const { return timers[static_cast<int>(t)]; }

    std::vector<std::string> calls;
    std::vector<Bytes> sent;
    std::optional<std::int64_t> timers[3];
};

class RecordingListener final : public LinkListener {
  public:
    // Only statuses not flagged as repeated are kept. newDay logs the UTC seconds it was given and
    // returns true.
    void linkStatus(const LinkStatus& status) override {
        if (!status.repeated) said.push_back(status.text);
    }
    bool newDay(std::int64_t utcSeconds) override {
        days.push_back(utcSeconds);
        return true;
    }
    std::vector<std::string> said;
    std::vector<std::int64_t> days;
};

class LinkRunnerTest : public ::testing::Test {
  protected:
    // The capture is opened before any runner starts, so received bytes already have a file to go
    // to.
    void SetUp() override {
        StartLoad(m);
        ASSERT_TRUE(capture.open(dir.file("live.kss")).ok);
    }
    LinkRunner& run(const LinkSettings& settings) {
        // emplace replaces any earlier runner. Its clock reads the fixture's now, so a test moves
        // time by changing now.
        runner.emplace(settings, capture, io, listener, [this] { return now; });
        runner->start();
        return *runner;
    }
    std::int64_t now = kNoon;
    TempDir dir;
    Module1 m;
    NullListener core;
    LiveCapture capture{m, core, [this] { return now; }};
    RecordingIo io;
    RecordingListener listener;
    std::optional<LinkRunner> runner;
};

TEST_F(LinkRunnerTest, ARefusalIsSaidOnceAndTriedAgainEveryTwoSecondsUntilConnected) {
    LinkSettings settings;
    settings.host = "::1";
    LinkRunner& link = run(settings);
    EXPECT_EQ(io.calls, (std::vector<std::string>{"openTcp ::1 8001"}));
    // Three refusals produce the refusal text only once. Each Retry expiry opens again and says
    // "connecting" again, so the first attempt plus three retries make four opens. The IPv6 host
    // is shown in brackets, with the default port 8001.
    for (int i = 0; i < 3; ++i) {
        link.failed(LinkFailure::Refused);
        EXPECT_EQ(io.timer(LinkTimer::Retry), 2000);
        EXPECT_TRUE(link.timerExpired(LinkTimer::Retry));
    }
    link.opened();
    EXPECT_EQ(listener.said, (std::vector<std::string>{
                                 "connecting to [::1]:8001",
                                 "connection to [::1]:8001 refused, retrying every 2 seconds",
                                 "connecting to [::1]:8001", "connecting to [::1]:8001",
                                 "connecting to [::1]:8001", "connected to [::1]:8001"}));
    EXPECT_EQ(std::count(io.calls.begin(), io.calls.end(), "openTcp ::1 8001"), 4);
    EXPECT_FALSE(io.timer(LinkTimer::Idle)) << "no time-out unless asked for";
}

TEST_F(LinkRunnerTest, SilenceOnATcpLinkClosesItAndConnectsAgainButDataKeepsItOpen) {
    LinkSettings settings;
    // With idleTimeoutSeconds set, the Idle timer runs from the open for that many seconds in
    // milliseconds: 600 seconds gives 600,000 ms.
    settings.idleTimeoutSeconds = 600;
    LinkRunner& link = run(settings);
    link.opened();
    EXPECT_EQ(io.timer(LinkTimer::Idle), 600'000);
    // Clearing the timer by hand lets the next check prove that received data started it again.
    io.timers[static_cast<int>(LinkTimer::Idle)].reset();
    CaptureBuilder wire;
    wire.add(MakeBeaconFrame(ChannelValues{}));
    ASSERT_TRUE(link.received(wire.bytes()));
    EXPECT_EQ(io.timer(LinkTimer::Idle), 600'000) << "each chunk starts the silence anew";
    EXPECT_EQ(capture.counts().beacons, 1);

    // A frame in progress when the silence ends it is cut off, not joined to the next one.
    ASSERT_TRUE(link.received(Bytes{192, 0, 1, 2}));
    EXPECT_TRUE(link.timerExpired(LinkTimer::Idle));
    EXPECT_EQ(listener.said.back(),
              "nothing received from 127.0.0.1:8001 for 600 seconds, closed, retrying every 2 "
              "seconds");
    EXPECT_EQ(io.calls.back(), "close");
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(capture.counts().cutOff, 1);
    // The Retry expiry opens the same default peer again.
    EXPECT_TRUE(link.timerExpired(LinkTimer::Retry));
    EXPECT_EQ(io.calls.back(), "openTcp 127.0.0.1 8001");
}

TEST_F(LinkRunnerTest, ASerialLinkIsNeverTimedOutAndIsReopenedWhenItsDeviceFails) {
    LinkSettings settings;
    settings.kind = LinkKind::KissSerial;
    settings.device = "/dev/ttyUSB0";
    settings.speed = 38400;
    settings.idleTimeoutSeconds = 600;  // ignored: reopening would reset the TNC
    LinkRunner& link = run(settings);
    // A serial failure carries the reason text it was given into the message, and each failure
    // starts the 2-second Retry timer.
    link.failed(LinkFailure::CannotOpen, "No such file or directory");
    link.timerExpired(LinkTimer::Retry);
    link.opened();
    EXPECT_FALSE(io.timer(LinkTimer::Idle));
    link.failed(LinkFailure::Lost, "Input/output error");
    EXPECT_EQ(listener.said,
              (std::vector<std::string>{
                  "opening /dev/ttyUSB0",
                  "cannot open /dev/ttyUSB0: No such file or directory, retrying every 2 seconds",
                  "opening /dev/ttyUSB0", "opened /dev/ttyUSB0 at 38400 baud",
                  "/dev/ttyUSB0 lost: Input/output error, retrying every 2 seconds"}));
    EXPECT_EQ(io.calls.front(), "openSerial /dev/ttyUSB0 38400");
    EXPECT_EQ(io.timer(LinkTimer::Retry), 2000);
}

TEST_F(LinkRunnerTest, AgwAsksForRawFramesAndRecordsEachAsADataFrameOfItsPort) {
    LinkSettings settings;
    settings.kind = LinkKind::AgwTcp;
    settings.port = 8000;
    LinkRunner& link = run(settings);
    // On open, an AGW link sends exactly one 36-byte request with 'k' at offset 4, the raw-frames
    // request.
    link.opened();
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0], AgwRawFramesRequest());
    EXPECT_EQ(io.sent[0].size(), 36u);
    EXPECT_EQ(io.sent[0][4], 'k');

    const Bytes beacon = MakeBeaconFrame(ChannelValues{});
    // ax25 drops the beacon's first byte. When written to the file, that byte is rebuilt from the
    // AGW port: port 0 gives the original and port 2 gives 0x20.
    const Bytes ax25(beacon.begin() + 1, beacon.end());
    Bytes wire = AgwFrame('R', 0, Bytes{2, 0, 0, 0, 0, 0, 0, 0});  // a version reply
    for (const std::uint8_t port : {0, 2}) {
        const Bytes raw = AgwRawFrame(port, ax25);
        wire.insert(wire.end(), raw.begin(), raw.end());
    }
    // The version reply is consumed without being recorded. Feeding the wire one byte at a time
    // checks that AGW headers split across chunks still frame correctly.
    for (const Bytes& chunk : ChunksOf(wire, CutsEveryByte(wire)))
        ASSERT_TRUE(link.received(chunk));
    EXPECT_EQ(capture.counts().recorded, 2);
    ASSERT_TRUE(capture.close().ok);
    const std::string written = ReadFileBytes(dir.file("live.kss"));
    const std::vector<Bytes> frames = ReferenceKissFrames(
        std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()));
    // Four frames are expected: the time frame stamped from now, the port 0 beacon, an unchecked
    // frame at index 2, and the port 2 beacon.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], MakeTimeFrame("2026-12-13 12:00:00"));
    EXPECT_EQ(frames[1], beacon);
    Bytes onPort2 = beacon;
    onPort2[0] = 0x20;
    EXPECT_EQ(frames[3], onPort2);
}

TEST(AgwFrameReader, FramesOfOtherKindsTooLongOrEmptyAreSkippedAndTheStreamStaysInStep) {
    std::vector<Bytes> got;
    AgwFrameReader reader(
        [&](std::span<const std::uint8_t> f) { got.emplace_back(f.begin(), f.end()); }, 100);
    const Bytes small = MakeDataFrame(20);
    const Bytes ax25(small.begin() + 1, small.end());
    Bytes wire = AgwFrame('K', 1, Bytes(500, 0x41));  // longer than the limit
    const Bytes empty = AgwFrame('K', 0, Bytes{});    // no frame in it
    const Bytes monitor = AgwFrame('U', 0, Bytes(30, 0x42));
    const Bytes good = AgwRawFrame(1, ax25);
    for (const Bytes* part : {&empty, &monitor, &good})
        wire.insert(wire.end(), part->begin(), part->end());
    reader.feed(wire);
    ASSERT_EQ(got.size(), 1u);
    Bytes expected = small;
    expected[0] = 0x10;
    EXPECT_EQ(got[0], expected);
    EXPECT_EQ(reader.skippedFrames(), 2);

    // A frame cut off by a lost connection goes; the next connection starts with a header.
    reader.feed(Bytes(good.begin(), good.begin() + 50));
    // reset discards the 50 partial bytes, so the whole frame that follows is read from its
    // header; without it, those bytes would be taken as the start of the frame.
    reader.reset();
    reader.feed(good);
    EXPECT_EQ(got.size(), 2u);
}

TEST_F(LinkRunnerTest, DailyRotationOpensTheNewDaysCaptureAtMidnightAndBeforeItsFirstBytes) {
    LinkSettings settings;
    settings.rotateDaily = true;
    LinkRunner& link = run(settings);
    // At noon, the Midnight timer is armed for 12 hours. After it expires, newDay gets the
    // midnight seconds and the timer is armed again for a full day.
    EXPECT_EQ(io.timer(LinkTimer::Midnight), 12 * 3600 * 1000) << "armed for the next midnight";
    link.opened();
    now += 12 * 3600;  // midnight
    EXPECT_TRUE(link.timerExpired(LinkTimer::Midnight));
    EXPECT_EQ(listener.days, (std::vector<std::int64_t>{kNoon + 12 * 3600}));
    EXPECT_EQ(io.timer(LinkTimer::Midnight), 24 * 3600 * 1000);
    // A late timer: the bytes of the next day still go into that day's capture.
    now += 24 * 3600 + 5;
    ASSERT_TRUE(link.received(Bytes{192}));
    EXPECT_EQ(listener.days.size(), 2u);
    ASSERT_TRUE(link.received(Bytes{192}));
    EXPECT_EQ(listener.days.size(), 2u);
}

TEST(DailyPath, TheDateGoesBeforeTheExtensionOfTheFileName) {
    const struct {
        const char* path;
        const char* dated;
    } cases[] = {
        {"pass.kss", "pass-2026-12-13.kss"},
        {"/srv/rx/station_beacon.csv", "/srv/rx/station_beacon-2026-12-13.csv"},
        {"/srv/rx.d/station", "/srv/rx.d/station-2026-12-13"},
        {"C:\\rx.d\\station", "C:\\rx.d\\station-2026-12-13"},
        {".hidden", ".hidden-2026-12-13"},
    };
    // The date goes before the last extension of the file name only. Dots in folder names and a
    // leading dot do not count as an extension.
    for (const auto& c : cases) EXPECT_EQ(DailyPath(c.path, kNoon), c.dated) << c.path;
    // One second before the previous midnight gives the previous day's date, so the date follows
    // the UTC seconds passed in.
    EXPECT_EQ(DailyPath("a.kss", kNoon - 12 * 3600 - 1), "a-2026-12-12.kss");
}

TEST(LinkForms, HostsPortsAndDevicesAsTheCommandLineTakesThem) {
    const struct {
        const char* text;
        std::optional<std::string> shown;  // the peer as messages show it; nullopt: refused
    } hostPorts[] = {
        {"127.0.0.1:8001", "127.0.0.1:8001"},
        {"modem.local:8000", "modem.local:8000"},
        {"[::1]:41170", "[::1]:41170"},
        {"[fe80::1%eth0]:8001", "[fe80::1%eth0]:8001"},
        {"::1:8001", std::nullopt},  // IPv6 needs brackets
        {"[[::1]]:80", std::nullopt},
        {"[127.0.0.1]:80", std::nullopt},
        {"[::1]80", std::nullopt},
        {"[]:80", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:", std::nullopt},
        {":8001", std::nullopt},
        {"two words:8001", std::nullopt},
        {"[::g]:8001", std::nullopt},
    };
    // An IPv6 host needs brackets, and only an IPv6 address may be bracketed. The port must lie
    // between 1 and 65535. HostPortText puts the brackets back for display.
    for (const auto& c : hostPorts) {
        const std::optional<HostPort> parsed = ParseHostPort(c.text);
        EXPECT_EQ(parsed.has_value(), c.shown.has_value()) << c.text;
        if (parsed && c.shown) {
            EXPECT_EQ(HostPortText(parsed->host, parsed->port), *c.shown);
        }
    }
    const struct {
        const char* text;
        std::optional<std::string> device;
        std::uint32_t speed;
    } devices[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0", 9600},
        {"/dev/ttyUSB0:38400", "/dev/ttyUSB0", 38400},
        {"COM3", "COM3", 9600},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 9600},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0:1200",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", 1200},
        {"/dev/ttyS0:", "/dev/ttyS0:", 9600},
        {"/dev/ttyS0:0", std::nullopt, 0},
        {":9600", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    // A trailing colon and digits become the speed, otherwise 9600. In by-path names, a colon
    // followed by something other than digits stays in the device name. An empty speed keeps the
    // colon in the name, while a zero speed or an empty device is refused.
    for (const auto& c : devices) {
        const std::optional<SerialDevice> parsed = ParseSerialDevice(c.text);
        ASSERT_EQ(parsed.has_value(), c.device.has_value()) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->device, *c.device);
        EXPECT_EQ(parsed->speed, c.speed);
    }
}

TEST(LinkKeepalive, OurOwnTimesUnlessATestShortensThem) {
    // The test is skipped when PLOVANTIS_TEST_KEEPALIVE is set, since the keepalive times are then
    // shortened and would not match the values below.
    if (std::getenv("PLOVANTIS_TEST_KEEPALIVE") != nullptr) GTEST_SKIP() << "shortened here";
    const KeepaliveTimes times = LinkKeepaliveTimes();
    EXPECT_EQ(times.idleSeconds, 60);
    EXPECT_EQ(times.intervalSeconds, 10);
    EXPECT_EQ(times.probes, 6);
}

}  // namespace
