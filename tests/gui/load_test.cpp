// "Open Kiss File": the dialog, the load order, the per-file refresh and the counts.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <algorithm>

#include "ChannelChart.h"
#include "ValueText.h"
#include "WindowFixture.h"
#include "support/Frames.h"
#include "support/SampleValues.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {
// A capture with a time frame and then `beacons` beacons whose channel 3 counts from first.
void WriteCapture(const std::string& path, const std::string& time, int beacons, double first,
                  int extended = 0) {
    // Builds the capture frame by frame. The optional time frame comes first, then the beacons,
    // and the extended frames come after all of them, so their count lands only in the extBeacons
    // line.
    CaptureBuilder capture;
    // An empty time writes no time frame, so these beacons take whatever time the load carried
    // over from an earlier file.
    if (!time.empty()) capture.addTime(time);
    for (int i = 0; i < beacons; ++i) {
        ChannelValues v{};
        // Channel 3 counts up from `first`. For example, first = 300 with 3 beacons stores 300,
        // 301 and 302. Channel 5 counts the same way from 100.
        v[3] = first + i;
        v[5] = 100 + i;
        capture.add(MakeBeaconFrame(v));
    }
    for (int i = 0; i < extended; ++i) capture.add(MakeDataFrame(kExtendedBeaconFrameSize));
    ASSERT_TRUE(capture.writeTo(path));
}

// Copies the list's lines in display order so a whole List5 can be compared with one QStringList.
QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}
}  // namespace

class LoadTest : public WindowTest {
  protected:
    // Beacon slots are numbered from 1 to BeaconCount. This returns each stored beacon's time in
    // store order.
    std::vector<std::string> storedTimes() const {
        std::vector<std::string> times;
        for (int r = 1; r <= state->BeaconCount.asNumber(); ++r)
            times.push_back(state->Beacons.slot(r)->Time);
        return times;
    }
};

// One capture with 3 beacons and 2 extended frames. The checks cover what the first load sets up:
// file lists, counts, status line, chart channel, scroll range, value boxes and the beacon text.
TEST_F(LoadTest, OneFile) {
    WriteCapture(captureDir.file("pass1.kss"), "2026-12-12 20:00:00", 3, 1, 2);
    dialogs.choose({capturePath("pass1.kss")});
    Form1& w = window();
    w.OpenKissFiles();
    EXPECT_EQ(w.List3, std::vector<std::string>{captureDir.file("pass1.kss")});
    EXPECT_EQ(Items(w.List5), (QStringList{"Beacons: 3", "extBeacons: 2"}));
    EXPECT_EQ(state->CurrentFile, captureDir.file("pass1.kss"));
    EXPECT_EQ(w.Text4->text(), capturePath("pass1.kss"));
    EXPECT_EQ(w.Frame1->title(), "Solar 3 Curr (mA)");
    EXPECT_TRUE(w.Option1[5]->isChecked());
    EXPECT_EQ(w.HScroll1->maximum(), 3);
    // The position starts at the first beacon, and the scroll maximum equals the beacon count, so
    // positions run from 1 to 3.
    EXPECT_EQ(w.Text2->text(), "#1 / 3");
    // Shows beacon 1's channel 3, which WriteCapture set to `first` = 1.
    EXPECT_EQ(w.Text1[3]->text(), "1");
    EXPECT_EQ(w.Label6->text(), "QZ4TW");
    // Text5 gets one block per beacon. The 2 extended frames add none.
    EXPECT_EQ(w.Text5->document()->blockCount(), 3);
    EXPECT_TRUE(dialogs.messages.empty());
}

// Chosen as c, A, b. List3 and the store follow A, b, c, not the order of the selection.
TEST_F(LoadTest, FilesAreReadInCaseInsensitiveOrderAndCountsGrow) {
    WriteCapture(captureDir.file("c.kss"), "2026-12-12 20:30:00", 3, 300);
    WriteCapture(captureDir.file("A.kss"), "2026-12-12 20:10:00", 1, 100);
    WriteCapture(captureDir.file("b.kss"), "2026-12-12 20:20:00", 2, 200);
    dialogs.choose({capturePath("c.kss"), capturePath("A.kss"), capturePath("b.kss")});
    Form1& w = window();
    w.OpenKissFiles();
    EXPECT_EQ(w.List3, (std::vector<std::string>{captureDir.file("A.kss"), captureDir.file("b.kss"),
                                                 captureDir.file("c.kss")}));
    // After each file List5 gets a Beacons/extBeacons pair with running totals: 1, then 1 + 2 = 3,
    // then 3 + 3 = 6.
    EXPECT_EQ(Items(w.List5), (QStringList{"Beacons: 1", "extBeacons: 0", "Beacons: 3",
                                           "extBeacons: 0", "Beacons: 6", "extBeacons: 0"}));
    EXPECT_EQ(state->Beacons.slot(1)->Value[3], 100);
    EXPECT_EQ(state->Beacons.slot(2)->Value[3], 200);
    // Slot 6 is c's third beacon: 300 + 2.
    EXPECT_EQ(state->Beacons.slot(6)->Value[3], 302);
    // CurrentFile ends as the last file read in sorted order, not the last one chosen.
    EXPECT_EQ(state->CurrentFile, captureDir.file("c.kss"));
}

TEST_F(LoadTest, NamesThatDifferOnlyByCaseAreBothRead) {
    // The two files hold channel 3 values 2 and 1, so slot 1's value shows which file was read
    // first.
    WriteCapture(captureDir.file("pass.kss"), "", 1, 2);
    WriteCapture(captureDir.file("PASS.kss"), "", 1, 1);
    dialogs.choose({capturePath("pass.kss"), capturePath("PASS.kss")});
    window().OpenKissFiles();
    EXPECT_EQ(state->BeaconCount.asNumber(), 2);
    EXPECT_EQ(state->Beacons.slot(1)->Value[3], 1);  // "PASS" before "pass": a fixed order
}

// With no earlier selection, a cancelled dialog is still counted as shown, but it stores, counts
// and lists nothing.
TEST_F(LoadTest, CancelAtFirstUseLoadsNothing) {
    Form1& w = window();
    w.OpenKissFiles();
    EXPECT_EQ(dialogs.dialogCount, 1);
    EXPECT_EQ(w.List5->count(), 0);
    EXPECT_EQ(state->BeaconCount.asText(), "0");
    EXPECT_EQ(state->ExtendedBeaconCount, 0);
    EXPECT_TRUE(state->CurrentFile.empty());
}

TEST_F(LoadTest, CancelAfterALoadReadsTheSameFilesAgain) {
    WriteCapture(captureDir.file("pass1.kss"), "2026-12-12 20:00:00", 4, 1);
    dialogs.choose({capturePath("pass1.kss")});
    // Answers are queued. The first call takes the selection and the second gets a cancel.
    dialogs.cancel();
    Form1& w = window();
    w.OpenKissFiles();
    state->Beacons.slot(1)->Value[3] = -5;  // stored again from slot 1 by the second load
    w.OpenKissFiles();
    EXPECT_EQ(state->BeaconCount.asNumber(), 4);
    EXPECT_EQ(state->Beacons.slot(1)->Value[3], 1);
    // Both loads report 4, not 8: the repeated load refills the store from slot 1 instead of
    // adding to it.
    EXPECT_EQ(Items(w.List5),
              (QStringList{"Beacons: 4", "extBeacons: 0", "Beacons: 4", "extBeacons: 0"}));
    // Text5 still holds the first load's 4 lines plus 4 more, though the store holds only 4
    // beacons.
    EXPECT_EQ(w.Text5->document()->blockCount(), 8);
}

TEST_F(LoadTest, TooManyFilesShowTheMessageAndLoadNothing) {
    WriteCapture(captureDir.file("keep.kss"), "", 2, 1);
    dialogs.choose({capturePath("keep.kss")});
    QStringList many;
    // 200 joined paths go far past the 2048-character bound that the non-ASCII test checks
    // against.
    for (int i = 0; i < 200; ++i) many << capturePath("pass-number-" + std::to_string(i) + ".kss");
    dialogs.choose(many);
    Form1& w = window();
    w.OpenKissFiles();
    w.OpenKissFiles();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              QString::fromUtf8("Es wurden zu viele Dateien ausgewählt!"));
    EXPECT_EQ(dialogs.messages[0].caption, "Plovantis Telemetry Decoder");
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::None);
    // After the refused load the store holds no beacons, while List3 still names keep.kss from the
    // first load.
    EXPECT_EQ(state->BeaconCount.asNumber(), 0);
    EXPECT_EQ(w.List3, std::vector<std::string>{captureDir.file("keep.kss")});
    EXPECT_EQ(w.List5->count(), 2);  // only the first load's lines
    // Every value box is left empty as well.
    for (int i = 0; i < kChannelCount; ++i) EXPECT_TRUE(w.Text1[i]->text().isEmpty()) << i;
}

TEST_F(LoadTest, NonAsciiNamesThatFitInTheBoundAreLoaded) {
    // 12 names of 120 Cyrillic letters: about 1500 characters, but some 2950 bytes.
    QStringList chosen;
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        // The suffixes run from 10 to 21, so every name has two digits and the sorted order
        // matches the numbering.
        const QString name = QString(120, QChar(0x0434)) + QString::number(i + 10) + ".kss";
        chosen << capturePath(name.toStdString());
        expected.push_back(captureDir.file(name.toStdString()));
    }
    // Each Cyrillic letter takes two bytes in UTF-8. The join therefore exceeds 2048 in bytes but
    // not in characters, so the bound is counted in characters.
    ASSERT_GT(chosen.join(QChar(0)).toUtf8().size(), 2048);
    ASSERT_LE(chosen.join(QChar(0)).size(), 2048);
    dialogs.choose(chosen);
    Form1& w = window();
    w.OpenKissFiles();
    for (const ShownMessage& m : dialogs.messages) {
        EXPECT_NE(m.text, QString::fromUtf8("Es wurden zu viele Dateien ausgewählt!"));
    }
    // The names share their prefix, so sorting orders them by the two-digit suffix alone.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(w.List3, expected);
}

TEST_F(LoadTest, MissingFileAddsNoBeaconsButRefreshes) {
    WriteCapture(captureDir.file("a.kss"), "", 2, 1);
    dialogs.choose({capturePath("a.kss"), capturePath("b-missing.kss")});
    Form1& w = window();
    w.OpenKissFiles();
    // The missing file still gets its own pair of lines, with totals unchanged at 2.
    EXPECT_EQ(Items(w.List5),
              (QStringList{"Beacons: 2", "extBeacons: 0", "Beacons: 2", "extBeacons: 0"}));
    // The status line names the missing file, because it was the last one read.
    EXPECT_EQ(w.Text4->text(), capturePath("b-missing.kss"));
}

TEST_F(LoadTest, ReceptionTimeCarriesOverToTheNextFile) {
    WriteCapture(captureDir.file("a.kss"), "2026-12-12 20:00:00", 1, 1);
    // b has no time frame, so its 2 beacons take a's time and all 3 stored times are equal.
    WriteCapture(captureDir.file("b.kss"), "", 2, 2);
    dialogs.choose({capturePath("a.kss"), capturePath("b.kss")});
    window().OpenKissFiles();
    EXPECT_EQ(storedTimes(), (std::vector<std::string>(3, "2026-12-12 20:00:00")));
}

TEST_F(LoadTest, FullStoreKeepsTheFirstThousandAndSaysHowManyWereDropped) {
    // 700 + 500 = 1200 beacons are offered. The store keeps 1000, and the message names the 200
    // dropped.
    WriteCapture(captureDir.file("a.kss"), "2026-12-12 20:00:00", 700, 1);
    WriteCapture(captureDir.file("b.kss"), "2026-12-12 21:00:00", 500, 701);
    dialogs.choose({capturePath("a.kss"), capturePath("b.kss")});
    Form1& w = window();
    w.OpenKissFiles();
    EXPECT_EQ(state->BeaconCount.asNumber(), 1000);
    // Slot 1000 is b's 300th beacon: 701 + 299 = 1000.
    EXPECT_EQ(state->Beacons.slot(1000)->Value[3], 1000);
    EXPECT_EQ(w.HScroll1->maximum(), 1000);
    EXPECT_EQ(w.MSChart1->rowCount(), 1000);
    EXPECT_EQ(w.Text5->document()->blockCount(), 1000);
    // The list's last line is still the extBeacons count, even when beacons were dropped.
    EXPECT_EQ(Items(w.List5).last(1), QStringList{"extBeacons: 0"});
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains("200 beacons"))
        << dialogs.messages[0].text.toStdString();
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Information);
}

// The whole road: the sample capture opened through the menu command, checked against the values
// it was generated from.
TEST_F(LoadTest, SamplePassFromMenuToScreen) {
    const ValuesFile expected = ReadValuesFile(SamplePath("sample-pass.values.csv"));
    // The values file holds one row per beacon of the sample capture, 120 in all.
    ASSERT_EQ(expected.rows.size(), 120u);
    dialogs.choose({QString::fromStdString(SamplePath("sample-pass.kss"))});
    Form1& w = window();
    w.MnuOpenKissFile->trigger();

    EXPECT_EQ(Items(w.List5), (QStringList{"Beacons: 120", "extBeacons: 12"}));
    EXPECT_EQ(w.HScroll1->maximum(), 120);
    EXPECT_EQ(w.MSChart1->rowCount(), 120);
    EXPECT_EQ(w.MSChart1->labelSpacing(), 2);
    EXPECT_EQ(w.Frame1->title(), "Solar 3 Curr (mA)");
    EXPECT_EQ(w.Label5->text(), QString::fromStdString("time span: " + expected.rows.front().time +
                                                       " -> " + expected.rows.back().time));
    EXPECT_EQ(w.Label6->text(), "QZ4TW");

    // Scroll positions are 1-based, so position 57 shows rows[56].
    w.HScroll1->setValue(57);
    const ExpectedBeacon& beacon = expected.rows[56];
    EXPECT_EQ(w.Text2->text(), "#57 / 120");
    EXPECT_EQ(w.Label3->text(), QString::fromStdString(beacon.time));
    const QLocale locale;
    for (int k = 0; k < kChannelCount; ++k) {
        // Each value box must match ChannelValueText for its channel under the default locale.
        EXPECT_EQ(w.Text1[k]->text(), ChannelValueText(k, beacon.values[k], locale))
            << "channel " << k;
    }
    // The chart plots channel 5, the channel checked after a load, so row 57 holds that beacon's
    // channel 5.
    EXPECT_EQ(w.MSChart1->value(57), beacon.values[5]);
    // For channel 0 the box must also equal NumberText's form of the value.
    EXPECT_EQ(w.Text1[0]->text(), QString::fromStdString(NumberText(beacon.values[0])));
}
