// "Open SatNOGS CSV": the entry, its dialog, the per-file lines with the duplicates, the box for
// unreadable lines, the cancel rule beside "Open Kiss File", and the exports after it.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <random>

#include "WindowFixture.h"
#include "input/LoadCaptures.h"
#include "input/SatnogsReader.h"
#include "output/Exports.h"
#include "support/Frames.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

// Beacons whose channel 3 is the given number.
Bytes Beacon(double channel3) {
    ChannelValues v{};
    v[3] = channel3;
    return MakeBeaconFrame(v);
}

}  // namespace

class SatnogsLoadTest : public WindowTest {
  protected:
    void writeText(const std::string& name, const std::string& text) {
        CaptureBuilder bytes;
        bytes.addRaw(Bytes(text.begin(), text.end()));
        ASSERT_TRUE(bytes.writeTo(captureDir.file(name)));
    }
    std::vector<double> storedChannel3() const {
        std::vector<double> values;
        for (int r = 1; r <= state->BeaconCount.asNumber(); ++r)
            values.push_back(state->Beacons.slot(r)->Value[3]);
        return values;
    }
};

TEST_F(SatnogsLoadTest, TheEntryOpensItsOwnDialog) {
    Form1& w = window();
    ASSERT_TRUE(w.MnuOpenCSV->isEnabled());
    w.MnuOpenCSV->trigger();
    EXPECT_EQ(dialogs.dialogCount, 1);
    EXPECT_EQ(dialogs.lastFilters, (QStringList{"SatNOGS CSV (*.csv)", "All Files (*)"}));
    w.MnuOpenKissFile->trigger();
    EXPECT_EQ(dialogs.lastFilters, (QStringList{"KISS Files (*.kss)", "All Files (*)"}));
    EXPECT_EQ(w.List5->count(), 0);  // both cancelled at the first use: nothing loaded
}

// Two stations' exports of one pass in two files: the files in sorted order, the lines of each
// in time order, a frame heard before skipped; per file three lines in List5, one box at the end
// for the unreadable lines; "Write CSV File" then writes beside the last file.
TEST_F(SatnogsLoadTest, ExportsLoadAsOneLoad) {
    writeText("week.csv", SatnogsLine("2026-12-12 20:30:10", Beacon(3), "Station_77") +
                              SatnogsLine("2026-12-12 20:30:00", Beacon(2), "Station_77") +
                              "2026-12-12 20:29:5|ABCD\n" +
                              SatnogsLine("2026-12-12 20:29:51", Beacon(1), "Station_77"));
    writeText("Day.CSV", SatnogsLine("2026-12-12 20:29:50", Beacon(1), "Station_5", "\r\n") +
                             SatnogsLine("2026-12-12 20:29:40", MakeDataFrame(106)) + "oops\r\n");
    dialogs.choose({capturePath("week.csv"), capturePath("Day.CSV")});
    Form1& w = window();
    w.MnuOpenCSV->trigger();

    EXPECT_EQ(w.SatnogsList,
              (std::vector<std::string>{captureDir.file("Day.CSV"), captureDir.file("week.csv")}));
    EXPECT_TRUE(w.List3.empty());
    EXPECT_EQ(Items(w.List5), (QStringList{"Beacons: 1", "extBeacons: 1", "duplicates: 0",
                                           "Beacons: 3", "extBeacons: 1", "duplicates: 1"}));
    EXPECT_EQ(storedChannel3(), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(state->Beacons.slot(1)->Time, "2026-12-12 20:29:50");  // the earlier reception
    EXPECT_EQ(state->CurrentFile, captureDir.file("week.csv"));
    EXPECT_EQ(w.Text4->text(), capturePath("week.csv"));
    EXPECT_EQ(w.HScroll1->maximum(), 3);
    EXPECT_EQ(w.Text2->text(), "#1 / 3");
    EXPECT_EQ(w.Text1[3]->text(), "1");
    EXPECT_EQ(w.Label6->text(), "QZ4TW");
    EXPECT_EQ(w.Text5->document()->blockCount(), 3);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              QString::fromStdString("2 lines could not be read and were skipped. The first is "
                                     "line 3 of " +
                                     captureDir.file("Day.CSV") + ": it has no \"|\"."));
    EXPECT_EQ(dialogs.messages[0].caption, "Plovantis Telemetry Decoder");
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Information);

    w.WriteCSVFile->trigger();
    const std::string csv = captureDir.file("week_beacon.csv");
    EXPECT_EQ(w.Text4->text(), QString::fromStdString(csv + " has been written"));
    const auto lines = SplitCrLfLines(ReadFileBytes(csv));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("2026-12-12 20:29:50;0;0;0;1;", 0), 0u);
    EXPECT_EQ(lines[3].rfind("2026-12-12 20:30:10;0;0;0;3;", 0), 0u);
}

// Each entry keeps its own selection: a cancelled dialog loads that entry's previous files
// again, as a new load (so its frames are no duplicates of the last one), and never the files
// of the other format; before its first selection it loads nothing.
TEST_F(SatnogsLoadTest, CancelReloadsTheEntrysOwnSelection) {
    CaptureBuilder capture;
    capture.addTime("2026-12-12 20:00:00").add(Beacon(7)).add(Beacon(8));
    ASSERT_TRUE(capture.writeTo(captureDir.file("pass.kss")));
    writeText("pass.csv", SatnogsLine("2026-12-12 20:00:00", Beacon(9)));
    Form1& w = window();

    dialogs.choose({capturePath("pass.kss")});
    w.OpenKissFiles();
    dialogs.cancel();
    w.OpenSatnogsFiles();  // no export chosen yet
    EXPECT_EQ(state->BeaconCount.asNumber(), 0);
    EXPECT_EQ(w.List5->count(), 2);

    dialogs.choose({capturePath("pass.csv")});
    w.OpenSatnogsFiles();
    dialogs.cancel();
    w.OpenSatnogsFiles();
    EXPECT_EQ(storedChannel3(), std::vector<double>{9});
    EXPECT_EQ(Items(w.List5).mid(5), (QStringList{"Beacons: 1", "extBeacons: 0", "duplicates: 0"}));

    dialogs.cancel();
    w.OpenKissFiles();
    EXPECT_EQ(storedChannel3(), (std::vector<double>{7, 8}));
    EXPECT_EQ(Items(w.List5).mid(8), (QStringList{"Beacons: 2", "extBeacons: 0"}));
    EXPECT_EQ(w.List3, std::vector<std::string>{captureDir.file("pass.kss")});
    EXPECT_EQ(w.SatnogsList, std::vector<std::string>{captureDir.file("pass.csv")});
    EXPECT_TRUE(dialogs.messages.empty());
}

// An export of the store's size and more: the window's load gives the CSV of the core's load.
TEST_F(SatnogsLoadTest, FullStoreAsForCaptures) {
    std::mt19937 rng(3);
    std::string text;
    for (int i = 1200; i >= 1; --i) {
        char time[32];
        std::snprintf(time, sizeof time, "2026-12-12 2%d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
        text += SatnogsLine(time, MakeBeaconFrame(RandomChannelValues(rng)));
    }
    writeText("big.csv", text);
    dialogs.choose({capturePath("big.csv")});
    Form1& w = window();
    w.OpenSatnogsFiles();
    EXPECT_EQ(state->BeaconCount.asNumber(), 1000);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains("200 beacons"));
    EXPECT_EQ(w.Text5->document()->blockCount(), 1000);

    Module1 core;
    NullListener listener;
    StartLoad(core);
    SatnogsLoad load;
    LoadSteps steps;
    steps.read = load.reader();
    LoadCaptures(core, {captureDir.file("big.csv")}, listener, steps);
    w.WriteCSVFile->trigger();
    EXPECT_EQ(ReadFileBytes(captureDir.file("big_beacon.csv")),
              BuildCsv(core.Beacons, 1000, ChannelCaptions(), '.'));
}

// An export named like the CSV of a later capture is not overwritten by "Write CSV File": a
// cancelled "Open SatNOGS CSV" would load it again.
TEST_F(SatnogsLoadTest, ExportsOfEitherSelectionAreNeverOverwritten) {
    const std::string exportText = SatnogsLine("2026-12-12 20:00:00", Beacon(9));
    writeText("pass_beacon.csv", exportText);
    CaptureBuilder capture;
    capture.addTime("2026-12-12 20:00:00").add(Beacon(7));
    ASSERT_TRUE(capture.writeTo(captureDir.file("pass.kss")));
    dialogs.choose({capturePath("pass_beacon.csv")});
    dialogs.choose({capturePath("pass.kss")});
    Form1& w = window();
    w.OpenSatnogsFiles();
    w.OpenKissFiles();
    w.WriteCSVFile->trigger();
    EXPECT_EQ(ReadFileBytes(captureDir.file("pass_beacon.csv")), exportText);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains("would overwrite it"));
}
