// The reception assembled once, without an event loop: a fake link adapter reports opens and
// bytes, recording sinks and a recording archive show what each is told and in what order (the
// capture's earlier beacons, the live ones, a new day, the end) and what a day that cannot
// begin leaves behind.

#include "input/Reception.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "input/KissReader.h"
#include "support/Frames.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr std::int64_t kNoon = 1797163200;  // 2026-12-13 12:00:00 UTC

// Does nothing, so the link only changes state when the tests call r.link() directly.
class QuietIo final : public LinkIo {
  public:
    void openTcp(const std::string&, std::uint16_t) override {}
    void openSerial(const std::string&, std::uint32_t) override {}
    void send(std::span<const std::uint8_t>) override {}
    void close() override {}
    void startTimer(LinkTimer, std::int64_t) override {}
    void stopTimer(LinkTimer) override {}
};

// Every call as one line: "begin pass.kss", "beacon 3 live ch0=3 kiss-tcp 127.0.0.1:8001", ...
class RecordingSink final : public BeaconSink {
  public:
    // Logs the capture's file name, marking a rotated day. It returns false when refuseBegin is
    // set, so a test can make a sink fail to begin.
    bool beginDay(const ReceptionDay& day) override {
        events.push_back("begin " + std::filesystem::path(day.capture).filename().string() +
                         (day.rotated ? " rotated" : ""));
        return !refuseBegin;
    }
    bool caughtUp() override {
        events.push_back("caught up");
        return !refuseCaughtUp;
    }
    // Logs the number, whether the beacon came from the capture or the link, channel 0 as an
    // integer, and the source. It also keeps time, values and call sign for checks that need more
    // than the line.
    void beacon(const ReceivedBeacon& beacon) override {
        events.push_back("beacon " + std::to_string(beacon.number) +
                         (beacon.earlier ? " earlier" : " live") +
                         " ch0=" + std::to_string(static_cast<int>(beacon.record.Value[0])) + " " +
                         std::string(beacon.source));
        times.push_back(beacon.time);
        values.push_back(beacon.record.Value);
        callSigns.emplace_back(beacon.callSign);
    }
    bool endDay(DayEnd end) override {
        events.push_back(end == DayEnd::NewDay ? "end of day" : "end");
        return true;
    }
    void abandonDay() override { events.push_back("abandon"); }

    bool refuseBegin = false;
    bool refuseCaughtUp = false;
    std::vector<std::string> events;
    std::vector<std::optional<std::int64_t>> times;
    std::vector<std::array<double, kChannelCount>> values;
    std::vector<std::string> callSigns;
};

class RecordingReports final : public ReceptionListener {
  public:
    void linkStatus(const LinkStatus&) override {}
    void notice(const std::string& text) override { said.push_back("notice " + text); }
    void captureFailed(const std::string& path, const std::string& reason) override {
        said.push_back("failed " + std::filesystem::path(path).filename().string() + ": " + reason);
    }
    void captureWritten(const std::string& path, DayEnd end) override {
        said.push_back("written " + std::filesystem::path(path).filename().string() +
                       (end == DayEnd::NewDay ? " (new day)" : ""));
    }
    void dayBegun(const ReceptionDay&, std::int64_t earlierBeacons) override {
        said.push_back("begun with " + std::to_string(earlierBeacons));
    }
    std::vector<std::string> said;
};

// The archive's view: each source and how many frames it brought.
class RecordingTap final : public FrameTap {
  public:
    void beginSource(std::string_view source) override {
        sources.push_back(std::string(source) + ":");
    }
    void heard(const HeardFrame&) override { sources.back() += " frame"; }
    void endSource(bool readWhole) override { sources.back() += readWhole ? " end" : " cut"; }
    std::vector<std::string> sources;
};

class StopAsked final : public CoreListener {
  public:
    // Counts hex-log lines, so a test can see that stored beacons left one each.
    void appendHexLog(std::string_view) override { ++hexLines; }
    void setCallSign(std::string_view) override {}
    void setBusy(bool) override {}
    void showMessage(const MessageBoxSpec&) override {}
    // Returns the flag a test sets, so a stop can be asked for before start reads the capture.
    bool stopRequested() override { return stop; }
    bool stop = false;
    int hexLines = 0;
};

Bytes BeaconNumbered(int n) {
    ChannelValues values{};
    // Channel 0 carries the number, so a sink's "ch0=" shows which beacon arrived.
    values[0] = n;
    return MakeBeaconFrame(values);
}

Bytes Wire(int beaconNumber) {
    CaptureBuilder wire;
    wire.add(BeaconNumbered(beaconNumber));
    return wire.bytes();
}

class ReceptionTest : public ::testing::Test {
  public:
    // Each beacon gets a time record one second later than the last, from 08:00:01. The seconds
    // are built from a single digit, so up to nine beacons fit.
    void writeEarlierCapture(const std::string& name, int beacons) {
        CaptureBuilder capture;
        for (int i = 1; i <= beacons; ++i) {
            capture.addTime("2026-12-12 08:00:0" + std::to_string(i)).add(BeaconNumbered(i));
        }
        ASSERT_TRUE(capture.writeTo(dir.file(name)));
    }
    // The optional lets each test arrange files and sinks before the reception is built. The clock
    // lambda reads now, so a test moves time by changing it. Sinks are added first then second,
    // and the sink tests below show them told in that order.
    Reception& make(const std::string& capture, bool rotate = false, bool store = false) {
        ReceptionOptions options;
        options.capture = dir.file(capture);
        options.link.rotateDaily = rotate;
        options.archive = &tap;
        options.storeBeacons = store;
        reception.emplace(options, m, core, io, reports, [this] { return now; });
        reception->addSink(first);
        reception->addSink(second);
        return *reception;
    }
    // Reads the capture into a throwaway module and only counts the beacons the stream receives.
    std::int64_t capturedBeacons(const std::string& name) {
        Module1 read;
        NullListener quiet;
        std::int64_t beacons = 0;
        const BeaconStream count = [&beacons](const BeaconRecord&) { ++beacons; };
        EXPECT_TRUE(ReadKissFile(read, dir.file(name), quiet, &count).ok);
        return beacons;
    }

    std::int64_t now = kNoon;
    TempDir dir;
    Module1 m;
    StopAsked core;
    QuietIo io;
    RecordingReports reports;
    RecordingTap tap;
    RecordingSink first;
    RecordingSink second;
    std::optional<Reception> reception;
};

TEST_F(ReceptionTest, TheCapturesEarlierBeaconsComeFirstThenTheLinksAndEachSinkSeesTheSame) {
    writeEarlierCapture("pass.kss", 2);
    Reception& r = make("pass.kss");
    ASSERT_EQ(r.start(), Reception::Started::Yes);
    r.link().opened();
    ASSERT_TRUE(r.link().received(Wire(3)));
    EXPECT_TRUE(r.stop());
    // Stopping again sends no second "end" to the sinks and no second report.
    EXPECT_TRUE(r.stop()) << "a second stop tells nobody anything";

    const std::string captureSource = AbsoluteSourcePath(dir.file("pass.kss"));
    const std::vector<std::string> expected = {"begin pass.kss",
                                               "beacon 1 earlier ch0=1 " + captureSource,
                                               "beacon 2 earlier ch0=2 " + captureSource,
                                               "caught up",
                                               "beacon 3 live ch0=3 kiss-tcp 127.0.0.1:8001",
                                               "end"};
    EXPECT_EQ(first.events, expected);
    EXPECT_EQ(second.events, expected);
    // kNoon lies on the 13th; one day back, then from noon to 08:00, gives the earlier beacons'
    // 08:00:01 and 08:00:02. The live beacon takes the clock's kNoon.
    EXPECT_EQ(first.times, (std::vector<std::optional<std::int64_t>>{
                               kNoon - 86400 + 8 * 3600 - 12 * 3600 + 1,
                               kNoon - 86400 + 8 * 3600 - 12 * 3600 + 2, kNoon}));
    EXPECT_EQ(first.callSigns, std::vector<std::string>(3, "QZ4TW"));
    EXPECT_EQ(reports.said, (std::vector<std::string>{"begun with 2", "written pass.kss"}));
    EXPECT_EQ(tap.sources, (std::vector<std::string>{captureSource + ": frame frame end",
                                                     "kiss-tcp 127.0.0.1:8001: frame end"}));
    EXPECT_EQ(m.BeaconCount.asNumber(), 0) << "without storeBeacons the store stays empty";
    EXPECT_EQ(capturedBeacons("pass.kss"), 3);
}

TEST_F(ReceptionTest, AtMidnightEverySinkEndsTheDayAndBeginsTheNextDaysCapture) {
    // With daily rotation, the capture name carries the clock's date instead of the configured
    // name.
    Reception& r = make("station.kss", true);
    ASSERT_EQ(r.start(), Reception::Started::Yes);
    r.link().opened();
    ASSERT_TRUE(r.link().received(Wire(1)));
    // kNoon plus 12 hours is the next midnight, so the Midnight timer rotates to the 14th's
    // capture. Beacon numbers restart at 1 in the new day.
    now += 12 * 3600;  // midnight
    ASSERT_TRUE(r.link().timerExpired(LinkTimer::Midnight));
    ASSERT_TRUE(r.link().received(Wire(2)));
    ASSERT_TRUE(r.link().received(Wire(3)));
    EXPECT_TRUE(r.stop());

    EXPECT_EQ(first.events,
              (std::vector<std::string>{"begin station-2026-12-13.kss", "caught up",
                                        "beacon 1 live ch0=1 kiss-tcp 127.0.0.1:8001", "end of day",
                                        "begin station-2026-12-14.kss rotated", "caught up",
                                        "beacon 1 live ch0=2 kiss-tcp 127.0.0.1:8001",
                                        "beacon 2 live ch0=3 kiss-tcp 127.0.0.1:8001", "end"}));
    EXPECT_EQ(second.events, first.events);
    EXPECT_EQ(reports.said,
              (std::vector<std::string>{"begun with 0", "written station-2026-12-13.kss (new day)",
                                        "begun with 0", "written station-2026-12-14.kss"}));
    EXPECT_EQ(capturedBeacons("station-2026-12-13.kss"), 1);
    EXPECT_EQ(capturedBeacons("station-2026-12-14.kss"), 2);
    EXPECT_EQ(tap.sources, (std::vector<std::string>{"kiss-tcp 127.0.0.1:8001: frame end",
                                                     "kiss-tcp 127.0.0.1:8001: frame frame end"}))
        << "each day's frames under the link's name";
}

TEST_F(ReceptionTest, ANewDayWhoseCaptureCannotBeOpenedEndsTheReceptionIncomplete) {
    // A folder named like the next day's capture makes that capture impossible to open.
    std::filesystem::create_directory(dir.path() / "station-2026-12-14.kss");
    Reception& r = make("station.kss", true);
    ASSERT_EQ(r.start(), Reception::Started::Yes);
    r.link().opened();
    now += 12 * 3600;
    // The failed rotation makes timerExpired return false, and the stop that follows reports the
    // reception incomplete.
    EXPECT_FALSE(r.link().timerExpired(LinkTimer::Midnight));
    EXPECT_FALSE(r.stop());
    EXPECT_EQ(first.events,
              (std::vector<std::string>{"begin station-2026-12-13.kss", "caught up", "end of day"}))
        << "the day that never began is neither begun nor ended at the sinks";
    ASSERT_EQ(reports.said.size(), 3u);
    // rfind at position 0 checks that the third report starts with the failure for that file.
    EXPECT_EQ(reports.said[2].rfind("failed station-2026-12-14.kss: ", 0), 0u) << reports.said[2];
}

TEST_F(ReceptionTest, StoringBeaconsFillsTheStateAsALoadDoesWithTheValuesTheSinksSee) {
    writeEarlierCapture("pass.kss", 1);
    Reception& r = make("pass.kss", false, true);
    ASSERT_EQ(r.start(), Reception::Started::Yes);
    r.link().opened();
    ASSERT_TRUE(r.link().received(Wire(2)));
    // One earlier beacon and one live beacon fill two slots.
    ASSERT_EQ(m.BeaconCount.asNumber(), 2);
    EXPECT_EQ(core.hexLines, 2) << "a stored beacon leaves its hex-log line";
    ASSERT_EQ(first.values.size(), 2u);
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(m.Beacons.slot(n)->Value, first.values[static_cast<std::size_t>(n - 1)]) << n;
    }
    EXPECT_EQ(m.Beacons.slot(2)->Time, "2026-12-13 12:00:00");
}

// arrange runs before the reception is built. The event lists show how far each sink got before
// the day was given up.
struct DayThatCannotBegin {
    const char* name;
    void (*arrange)(ReceptionTest&, RecordingSink& first, RecordingSink& second, StopAsked& core,
                    const TempDir& dir);
    Reception::Started started;
    std::vector<std::string> firstEvents;
    std::vector<std::string> secondEvents;
};

class DayThatCannotBeginTest : public ReceptionTest,
                               public ::testing::WithParamInterface<DayThatCannotBegin> {};

const DayThatCannotBegin kDaysThatCannotBegin[] = {
    {"the capture is a folder",
     [](ReceptionTest&, RecordingSink&, RecordingSink&, StopAsked&, const TempDir& dir) {
         std::filesystem::create_directory(dir.path() / "pass.kss");
     },
     Reception::Started::No,
     {},
     {}},
    {"a sink cannot write its file",
     [](ReceptionTest&, RecordingSink&, RecordingSink& second, StopAsked&, const TempDir&) {
         // The second sink refuses to begin, so only the first, which had begun, is told to
         // abandon.
         second.refuseBegin = true;
     },
     Reception::Started::No,
     {"begin pass.kss", "abandon"},
     {"begin pass.kss"}},
    {"a sink cannot replace its file once it caught up",
     [](ReceptionTest& t, RecordingSink& first, RecordingSink&, StopAsked&, const TempDir&) {
         t.writeEarlierCapture("pass.kss", 1);
         // The first sink refuses after catching up, so the second is never told it caught up, and
         // both abandon.
         first.refuseCaughtUp = true;
     },
     Reception::Started::No,
     {"begin pass.kss", "beacon 1 earlier", "caught up", "abandon"},
     {"begin pass.kss", "beacon 1 earlier", "abandon"}},
    {"a stop comes while the capture is read again",
     [](ReceptionTest& t, RecordingSink&, RecordingSink&, StopAsked& core, const TempDir&) {
         t.writeEarlierCapture("pass.kss", 1);
         // The stop is already requested when start reads the capture again, so no beacon reaches
         // either sink before they abandon.
         core.stop = true;
     },
     Reception::Started::Stopped,
     {"begin pass.kss", "abandon"},
     {"begin pass.kss", "abandon"}},
};

TEST_P(DayThatCannotBeginTest, EverySinkAbandonsWhatItBeganAndNothingEnds) {
    const DayThatCannotBegin& c = GetParam();
    c.arrange(*this, first, second, core, dir);
    // Whether a capture existed is noted before the reception is built, so the last check can tell
    // if the failed start created one.
    const bool existed = std::filesystem::exists(dir.path() / "pass.kss");
    Reception& r = make("pass.kss");
    EXPECT_EQ(r.start(), c.started);
    EXPECT_FALSE(r.running());
    // stop returns true only in the case that was stopped.
    EXPECT_EQ(r.stop(), c.started == Reception::Started::Stopped);
    // The source is left out: it is the capture's path, shown by the test above.
    const auto shortened = [](std::vector<std::string> events) {
        for (std::string& e : events) {
            if (e.starts_with("beacon ")) e = e.substr(0, e.find(" ch0="));
        }
        return events;
    };
    EXPECT_EQ(shortened(first.events), c.firstEvents);
    EXPECT_EQ(shortened(second.events), c.secondEvents);
    EXPECT_EQ(std::filesystem::exists(dir.path() / "pass.kss"), existed)
        << "no capture is made for a day that does not begin";
}

INSTANTIATE_TEST_SUITE_P(Cases, DayThatCannotBeginTest, ::testing::ValuesIn(kDaysThatCannotBegin),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // gtest parameter names allow only letters, digits and
                                 // underscores. The cast to unsigned char keeps isalnum defined
                                 // for any char value.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
