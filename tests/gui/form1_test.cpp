// The main window as it starts: captions and units, menus, settings, geometry, Info and Exit.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <fstream>

#include "ChannelChart.h"
#include "Info.h"
#include "Twips.h"
#include "WindowFixture.h"

using namespace plovantis;
using plovantis::test::WindowTest;

using Form1Test = WindowTest;

TEST_F(Form1Test, CaptionsAndUnitsAfterStartUp) {
    Form1& w = window();
    EXPECT_EQ(w.Option1[0]->text(), "Solar 1 Volt");
    EXPECT_EQ(w.Option1[41]->text(), "RX RSSI");
    // Channel 41 keeps a unit label whose text is empty, while channels 36 and 47 below have no
    // label at all, so any loop over Label2 must check for null first.
    EXPECT_EQ(w.Label2[41]->text(), "");
    EXPECT_EQ(w.Label2[43]->text(), "dBm");
    EXPECT_EQ(w.Label2[11]->text(), QString::fromUtf8("°C"));
    EXPECT_EQ(w.Option1[31]->text(), "reserved");
    EXPECT_EQ(w.Option1[33]->text(), "reserved");
    EXPECT_EQ(w.Label2[36], nullptr);
    EXPECT_EQ(w.Label2[47], nullptr);
    // Before any load, every value box is empty and read-only.
    for (int i = 0; i < kChannelCount; ++i) {
        EXPECT_TRUE(w.Text1[i]->text().isEmpty()) << i;
        EXPECT_TRUE(w.Text1[i]->isReadOnly()) << i;
    }
}

TEST_F(Form1Test, SetupChannelsAgainChangesNothing) {
    Form1& w = window();
    QStringList before;
    for (int i = 0; i < kChannelCount; ++i) {
        before << w.Option1[i]->text() << (w.Label2[i] ? w.Label2[i]->text() : QString("-"));
    }
    w.OpenKissFiles();  // runs the caption set-up again; the empty dialog queue cancels
    // A null label is recorded as "-", so a label that appeared or vanished during the second
    // set-up would also make the lists differ.
    QStringList after;
    for (int i = 0; i < kChannelCount; ++i) {
        after << w.Option1[i]->text() << (w.Label2[i] ? w.Label2[i]->text() : QString("-"));
    }
    EXPECT_EQ(before, after);
}

TEST_F(Form1Test, StartsAsAnEmptyInstrumentPanel) {
    Form1& w = window();
    EXPECT_EQ(w.windowTitle(), "Plovantis Telemetry Decoder (QZ4TW)");
    EXPECT_EQ(w.SSTab1->count(), 3);
    EXPECT_EQ(w.SSTab1->tabText(0), "Beacon");
    EXPECT_EQ(w.SSTab1->tabText(1), "extended Beacon");
    EXPECT_EQ(w.SSTab1->tabText(2), "debug");
    EXPECT_EQ(w.SSTab1->currentIndex(), 0);
    EXPECT_TRUE(w.Check1->isChecked());
    EXPECT_EQ(w.Check1->text(), "B");
    EXPECT_EQ(w.Command1->text(), "S");
    EXPECT_EQ(w.HScroll1->minimum(), 1);
    EXPECT_EQ(w.HScroll1->value(), 1);
    // The scroll position starts at 1 and can reach 32767, the largest signed 16-bit value.
    EXPECT_EQ(w.HScroll1->maximum(), 32767);
    EXPECT_TRUE(w.Frame1->title().isEmpty());
    EXPECT_TRUE(w.Text4->text().isEmpty());
    EXPECT_TRUE(w.Text4->isReadOnly());
    EXPECT_EQ(w.MSChart1->toolTip(), "graphical value");
    // The beacon counter holds no value at all, rather than zero, until a load sets it.
    EXPECT_TRUE(w.state().BeaconCount.isEmpty());
}

TEST_F(Form1Test, MenusInOrder) {
    Form1& w = window();
    // Each text with the "&" before its Alt key, and otherwise as it always read.
    EXPECT_EQ(w.MnuFile->title(), "&File");
    ASSERT_EQ(w.MnuFile->actions().size(), 5);
    EXPECT_EQ(w.MnuFile->actions()[0]->text(), "&Open Kiss File");
    EXPECT_EQ(w.MnuFile->actions()[1]->text(), "Open &SatNOGS CSV");
    // The third File entry carries the Recent Files submenu, so it is matched by its menu pointer
    // instead of by text.
    EXPECT_EQ(w.MnuFile->actions()[2]->menu(), w.MnuRecent);
    EXPECT_EQ(w.MnuRecent->title(), "Recen&t Files");
    EXPECT_EQ(w.MnuFile->actions()[3]->text(), "Receive from &Modem...");
    EXPECT_EQ(w.MnuFile->actions()[4]->text(), "E&xit");
    EXPECT_TRUE(w.MnuOpenCSV->isEnabled());
    EXPECT_EQ(w.MnuSettings->title(), "&TLM File");
    EXPECT_EQ(w.WriteCSVFile->text(), "Write &CSV File");
    EXPECT_EQ(w.WriteTLMFile->text(), "Write T&LM File");
    EXPECT_EQ(w.MnuInfo->text(), "&Info");
}

TEST_F(Form1Test, GeometrySpotChecks) {
    Form1& w = window();
    EXPECT_EQ(w.centralWidget()->size(), QSize(Px(10785), Px(10530)));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());  // fixed size
    // One grid cell per column: option, value box and unit label of channels 0, 1 and 2.
    const int columns[] = {0, 1, 2};
    for (int c : columns) {
        // Columns step by 3480 units. For channel 1, the option is at Px(3600), the value box at
        // Px(5640) and the unit label at Px(6480).
        EXPECT_EQ(w.Option1[c]->x(), Px(120 + 3480 * c)) << c;
        EXPECT_EQ(w.Text1[c]->x(), Px(2160 + 3480 * c)) << c;
        EXPECT_EQ(w.Label2[c]->x(), Px(3000 + 3480 * c)) << c;
        EXPECT_EQ(w.Option1[c]->y(), w.Text1[c]->y());
    }
    EXPECT_EQ(w.Label2[50]->width(), Px(495));
    EXPECT_EQ(w.Label2[0]->width(), Px(375));
    EXPECT_EQ(w.Text1[47]->width(), Px(2295));
    // The reserved channels stand beyond the right edge of the client area.
    for (int c : {31, 33}) {
        // The reserved options stay children of the central widget but sit at or past its width,
        // so they exist without showing in the client area.
        EXPECT_EQ(w.Option1[c]->parentWidget(), w.centralWidget());
        EXPECT_GE(w.Option1[c]->x(), w.centralWidget()->width()) << c;
    }
}

TEST_F(Form1Test, NoConfIniGivesTheDefaults) {
    Form1& w = window();
    // The default snapshot folder is the program folder in native separators, with a trailing
    // separator, encoded as a file name.
    const std::string expected =
        QFile::encodeName(QDir::toNativeSeparators(programFolder()) + QDir::separator())
            .toStdString();
    EXPECT_EQ(w.state().ImagePath, expected);
    EXPECT_FALSE(w.Command1->isHidden());
}

TEST_F(Form1Test, ConfIniSetsSnapshotFolderAndHidesButton) {
    // The file mixes a # line, lower-case keys with spaces around the equals sign, and CRLF
    // endings, and the window still reads both settings.
    std::ofstream(programDir.file("conf.ini"), std::ios::binary)
        << "# snapshots\r\nimage_path = /data/Shots/\r\nscreenshot = no\r\n";
    Form1& w = window();
    EXPECT_EQ(w.state().ImagePath, "/data/Shots/");
    EXPECT_TRUE(w.Command1->isHidden());
}

TEST_F(Form1Test, InfoIsOneWindowWithItsVersionLine) {
    Form1& w = window();
    w.ShowInfo();
    Info* first = w.infoWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "Info");
    EXPECT_EQ(first->Label2->text(), "Version 0.1    (27 Aug 2018)");
    EXPECT_EQ(first->Label1->text(), "Plovantis Telemetry Decoder");
    EXPECT_EQ(first->parentWidget(), nullptr);  // no owner
    // A second ShowInfo hands back the same window instead of opening another.
    w.ShowInfo();
    EXPECT_EQ(w.infoWindow(), first);

    first->close();  // deletes itself
    // Deferred deletions only run from the event loop, so they are flushed here. The null pointer
    // that follows shows that the window notices the Info window's destruction.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.infoWindow(), nullptr);
    w.ShowInfo();
    ASSERT_NE(w.infoWindow(), nullptr);
    EXPECT_EQ(w.infoWindow()->Label2->text(), "Version 0.1    (27 Aug 2018)");
    w.infoWindow()->close();
    // Flushed again so that no Info window outlives this test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Form1Test, ClosingTheMainWindowLeavesInfoOpen) {
    Form1& w = window();
    w.show();
    w.ShowInfo();
    // Because Info has no owner, it stays visible after the main window closes. With
    // quit-on-last-window-closed on, the application keeps running until Info closes too.
    w.close();
    ASSERT_NE(w.infoWindow(), nullptr);
    EXPECT_TRUE(w.infoWindow()->isVisible());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    w.infoWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Form1Test, ExitClosesEveryWindow) {
    Form1& w = window();
    w.show();
    w.ShowInfo();
    // The QPointer turns null only when the Info window is deleted, so the check below tells
    // destruction apart from merely hiding it.
    QPointer<Info> info = w.infoWindow();
    w.MenuFileExit->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(info.isNull());
}
