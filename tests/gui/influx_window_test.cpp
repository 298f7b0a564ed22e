// The window and the team's InfluxDB (a real influxd, started by the test on 127.0.0.1): with
// INFLUX=YES a load and a reception land in it in the background, the reception's status line
// counts the points written, and settings that cannot be used are said once at start.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <fstream>
#include <functional>

#include "ReceptionDialog.h"
#include "WindowFixture.h"
#include "archive/ArchiveWorker.h"
#include "support/ChildProcess.h"
#include "support/LocalInfluxd.h"
#include "support/LocalKissServer.h"
#include "support/SampleValues.h"

using namespace plovantis;
using namespace plovantis::test;

// influxd and the decoder run as child processes, signalled by their ids: POSIX only.
#ifndef _WIN32

namespace {

// Polls in slices of up to 20 ms of event processing, so queued signals from the background writer
// reach the window between checks of the condition; the 20-second default is twice the live
// reception tests' 10.
bool ProcessUntil(const std::function<bool()>& holds, double seconds = 20) {
    return WaitUntil(seconds, [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return holds();
    });
}

class InfluxWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
#ifdef _WIN32
        GTEST_SKIP() << "runs influxd as a child process (POSIX)";
#else
        ASSERT_TRUE(LocalInfluxd::Installed()) << "influxd is missing: ./dev deps installs it";
        // Unsets any token from the caller's environment, and points XDG configuration lookups at
        // the test's own program folder.
        unsetenv("PLOVANTIS_INFLUX_TOKEN");
        setenv("XDG_CONFIG_HOME", programDir.path().c_str(), 1);
        influx = std::make_unique<LocalInfluxd>();
        ASSERT_TRUE(influx->running()) << influx->problem();
        // The database is named team, as INFLUX_DB in every conf.ini these tests write; it must
        // exist before the window starts writing.
        ASSERT_TRUE(influx->command("CREATE DATABASE team"));
#endif
    }
    // Writes conf.ini in the program folder with the archive path and NORAD_ID=99999 first; `more`
    // follows that line, so each setting in it ends with its own newline.
    void writeConf(const std::string& more) {
        std::ofstream(programDir.file("conf.ini"))
            << "ARCHIVE=" << captureDir.file("station.sqlite") << "\nNORAD_ID=99999\n"
            << more;
    }
    std::int64_t points() const {
        // Counts in database team under 99999, the NORAD_ID that writeConf sets, so it only sees
        // what this window wrote.
        return influx->count("team", "99999", "Uptime");
    }
    std::unique_ptr<LocalInfluxd> influx;
};

TEST_F(InfluxWindowTest, ALoadLandsInInfluxInTheBackground) {
    writeConf("INFLUX=YES\nINFLUX_URL=" + influx->url() + "\nINFLUX_DB=team\n");
    dialogs.choose({QString::fromStdString(SamplePath("sample-pass.kss"))});
    window().OpenKissFiles();
    // The count is printed when the wait runs out, to show how far the background writing got.
    EXPECT_TRUE(ProcessUntil([&] { return points() == 120; })) << points();
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(InfluxWindowTest, AReceptionsStatusLineCountsThePointsWritten) {
    writeConf("INFLUX=YES\nINFLUX_URL=" + influx->url() + "\nINFLUX_DB=team\n");
    LocalKissServer modem;
    ReceptionSettings settings = DefaultReceptionSettings();
    settings.port = modem.port();
    settings.capturePath = capturePath("capture.kss");
    dialogs.receptionAnswers.push_back(settings);
    window().MnuReceive->trigger();
    ASSERT_TRUE(window().receiving());
    ASSERT_TRUE(modem.accept());
    std::vector<Bytes> wire;
    for (std::uint32_t i = 0; i < 3; ++i) {
        wire.push_back(CaptureBuilder().add(NumberedBeacon(i)).bytes());
    }
    ASSERT_TRUE(modem.send(wire));
    const auto status = [&] { return window().Text4->text().toStdString(); };
    EXPECT_TRUE(ProcessUntil([&] {
        return status().ends_with(": 3 beacons, InfluxDB: 3 written");
    })) << status();
    EXPECT_EQ(points(), 3);
    window().StopReceiving();
}

TEST_F(InfluxWindowTest, SettingsThatCannotBeUsedAreSaidOnceAtStart) {
    // INFLUX=YES without INFLUX_URL is a setting that cannot be used; constructing the window
    // alone must bring up the single box.
    writeConf("INFLUX=YES\nINFLUX_DB=team\n");
    window();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("INFLUX_URL")))
        << dialogs.messages[0].text.toStdString();
    // The box also names the folder that holds the conf.ini.
    EXPECT_TRUE(dialogs.messages[0].text.contains(programFolder())) << "names the conf.ini";
}

}  // namespace

#endif  // _WIN32
