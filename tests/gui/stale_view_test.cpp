// A load that stores nothing (a cancelled first use of an Open entry, files without beacons)
// shows an empty view, and the exports then write nothing over an earlier load's files.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <filesystem>

#include "ChannelChart.h"
#include "WindowFixture.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

struct EmptyLoad {
    const char* name;
    // Starts a load that stores no beacon, after a good load of pass1.kss.
    void (*start)(Form1& w, FakeDialogs& dialogs, const QString& emptyCapture);
};

const EmptyLoad kEmptyLoads[] = {
    // SatNOGS CSV never chose a file: its cancel loads nothing.
    {"CancelledFirstSatnogsDialog",
     [](Form1& w, FakeDialogs&, const QString&) { w.OpenSatnogsFiles(); }},
    {"CaptureWithoutBeacons",
     [](Form1& w, FakeDialogs& dialogs, const QString& empty) {
         dialogs.choose({empty});
         w.OpenKissFiles();
     }},
};

class StaleView : public WindowTest, public ::testing::WithParamInterface<EmptyLoad> {};

TEST_P(StaleView, EveryViewShowsTheEmptyStoreAndTheExportsWriteNothing) {
    Form1& w = window();
    dialogs.choose({writeCapture("pass1.kss", 120)});
    w.OpenKissFiles();
    w.WriteCSVFile->trigger();
    w.WriteTLMFile->trigger();
    const std::string csv = captureDir.file("pass1_beacon.csv");
    const std::string tlm = captureDir.file("pass1.tlm");
    const std::string goodCsv = ReadFileBytes(csv);
    const std::string goodTlm = ReadFileBytes(tlm);
    ASSERT_EQ(SplitCrLfLines(goodCsv).size(), 121u);
    ASSERT_EQ(w.Text2->text(), "#1 / 120");
    ASSERT_EQ(w.MSChart1->rowCount(), 120);

    GetParam().start(w, dialogs, writeCapture("empty.kss", 0));

    EXPECT_EQ(state->BeaconCount.asNumber(), 0);
    EXPECT_EQ(w.Text2->text(), "");
    EXPECT_EQ(w.HScroll1->maximum(), 0);
    EXPECT_EQ(w.Label3->text(), "");
    EXPECT_EQ(w.Label5->text(), "");
    EXPECT_EQ(w.MSChart1->rowCount(), 0);

    // The earlier load's files stay as they were; the status line says why nothing was written.
    for (QAction* entry : {w.WriteCSVFile, w.WriteTLMFile}) {
        w.Text4->clear();
        entry->trigger();
        EXPECT_EQ(w.Text4->text(), "No beacons are loaded.");
    }
    EXPECT_EQ(ReadFileBytes(csv), goodCsv);
    EXPECT_EQ(ReadFileBytes(tlm), goodTlm);
    EXPECT_FALSE(std::filesystem::exists(captureDir.file("empty_beacon.csv")));
}

INSTANTIATE_TEST_SUITE_P(Loads, StaleView, ::testing::ValuesIn(kEmptyLoads),
                         [](const ::testing::TestParamInfo<EmptyLoad>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
