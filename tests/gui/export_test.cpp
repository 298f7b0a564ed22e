// "Write CSV File" and "Write TLM File" from the window: names, contents from the grid, failures.
#include <QAction>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <filesystem>
#include <fstream>

#include "WindowFixture.h"
#include "support/Frames.h"

using namespace plovantis;
using namespace plovantis::test;

class ExportTest : public WindowTest {
  protected:
    // Loads a capture of `beacons` beacons; beacon r has channel 3 = r, flag 16 on.
    void load(const std::string& name, int beacons) {
        CaptureBuilder capture;
        capture.addTime("2026-12-12 20:00:00");
        for (int r = 1; r <= beacons; ++r) {
            ChannelValues v{};
            v[3] = r;
            v[16] = 1;
            v[36] = 1797105598;
            capture.add(MakeBeaconFrame(v));
        }
        ASSERT_TRUE(capture.writeTo(captureDir.file(name)));
        dialogs.choose({capturePath(name)});
        window().OpenKissFiles();
    }
};

TEST_F(ExportTest, BeforeAnyLoadNothingIsWritten) {
    Form1& w = window();
    for (QAction* entry : {w.WriteCSVFile, w.WriteTLMFile}) {
        w.Text4->clear();
        entry->trigger();
        EXPECT_EQ(w.Text4->text(), "no input file");
    }
    EXPECT_TRUE(std::filesystem::is_empty(captureDir.path()));
}

TEST_F(ExportTest, CsvHoldsEveryStoredBeacon) {
    load("pass1.kss", 120);
    Form1& w = window();
    w.WriteCSVFile->trigger();
    const std::string path = captureDir.file("pass1_beacon.csv");
    EXPECT_EQ(w.Text4->text(), QString::fromStdString(path + " has been written"));
    const auto lines = SplitCrLfLines(ReadFileBytes(path));
    ASSERT_EQ(lines.size(), 121u);
    EXPECT_EQ(lines[0].rfind("time;Solar 1 Volt;Solar 2 Volt;", 0), 0u);
    EXPECT_EQ(lines[3].rfind("2026-12-12 20:00:00;0;0;0;3;", 0), 0u);
}

TEST_F(ExportTest, TlmReportsTheGridAsShown) {
    load("pass1.kss", 5);
    Form1& w = window();
    w.HScroll1->setValue(4);
    w.WriteTLMFile->trigger();
    const std::string path = captureDir.file("pass1.tlm");
    EXPECT_EQ(w.Text4->text(), QString::fromStdString(path + " has been written"));
    const auto lines = SplitCrLfLines(ReadFileBytes(path));
    ASSERT_EQ(lines.size(), 29u);
    // Channel 3 of beacon 4 as the grid shows it; flag 16 as "True"; channel 36 as a date.
    EXPECT_EQ(lines[4].substr(38), " |  Solar 1 Curr        4         mA      ");
    EXPECT_EQ(lines[11].substr(0, 30), "Min Batt Volt       True      ");
    EXPECT_NE(lines[21].find(w.Text1[36]->text().toStdString()), std::string::npos);
    EXPECT_EQ(lines[28].substr(0, 20), "UHF Voltage         ");
}

TEST_F(ExportTest, UnwritableTargetKeepsTheEarlierFileAndSaysWhy) {
    load("pass1.kss", 2);
    Form1& w = window();
    // A folder where the CSV file should go cannot be replaced by a file.
    std::filesystem::create_directory(captureDir.file("pass1_beacon.csv"));
    std::ofstream(captureDir.file("pass1.tlm"), std::ios::binary) << "earlier report\r\n";
    w.Text4->setText("before");
    w.WriteCSVFile->trigger();
    EXPECT_EQ(w.Text4->text(), "before");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains(
        QString::fromStdString(captureDir.file("pass1_beacon.csv"))));
    EXPECT_TRUE(dialogs.messages[0].text.contains("directory", Qt::CaseInsensitive))
        << dialogs.messages[0].text.toStdString();

    // The capture's folder is gone: the TLM export fails too and claims nothing.
    state->CurrentFile = captureDir.file("missing-folder/pass2.kss");
    w.WriteTLMFile->trigger();
    EXPECT_EQ(w.Text4->text(), "before");
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_TRUE(dialogs.messages[1].text.contains("missing-folder"));
    EXPECT_EQ(ReadFileBytes(captureDir.file("pass1.tlm")), "earlier report\r\n");
}

// Restores the default locale that the suites pin.
class ScopedDefaultLocale {
  public:
    explicit ScopedDefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedDefaultLocale() { QLocale::setDefault(saved_); }
    ScopedDefaultLocale(const ScopedDefaultLocale&) = delete;
    ScopedDefaultLocale& operator=(const ScopedDefaultLocale&) = delete;

  private:
    QLocale saved_;
};

TEST_F(ExportTest, SeparatorWithoutALatin1FormBecomesAPointInTheGridAndTheFiles) {
    const QLocale locales[] = {QLocale(QLocale::Arabic, QLocale::Egypt),
                               QLocale(QLocale::Persian, QLocale::Iran)};
    CaptureBuilder capture;
    capture.addTime("2026-12-12 20:00:00");
    ChannelValues v{};
    v[0] = 1.25;
    capture.add(MakeBeaconFrame(v));
    ASSERT_TRUE(capture.writeTo(captureDir.file("pass1.kss")));
    for (const QLocale& locale : locales) {
        SCOPED_TRACE(locale.name().toStdString());
        ScopedDefaultLocale pinned(locale);
        dialogs.choose({capturePath("pass1.kss")});
        Form1& w = window();
        w.OpenKissFiles();
        EXPECT_EQ(w.Text1[0]->text(), "1.25");
        w.WriteCSVFile->trigger();
        w.WriteTLMFile->trigger();
        const std::string csv = ReadFileBytes(captureDir.file("pass1_beacon.csv"));
        const std::string tlm = ReadFileBytes(captureDir.file("pass1.tlm"));
        EXPECT_EQ(csv.find('\0'), std::string::npos);
        EXPECT_EQ(tlm.find('\0'), std::string::npos);
        EXPECT_EQ(SplitCrLfLines(csv).at(1).rfind("2026-12-12 20:00:00;1.25;0;", 0), 0u);
        EXPECT_NE(tlm.find("1.25"), std::string::npos);
    }
}

// An export whose name is a file of the load is refused with a message: a capture opened
// through "All Files" as pass.tlm, or an export name that is a link to the capture. A link to
// another file is followed, and the link stays.
TEST_F(ExportTest, ExportNeverOverwritesTheCaptureItWasReadFrom) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::string capture;     // the file chosen in the dialog
        const char* linkFrom;    // an export name made a link, or nullptr
        const char* linkTo;      // where the link points
        QAction* Form1::*entry;  // the export chosen
        std::string exportName;  // the name the export forms
        bool refused;
    };
    const Case cases[] = {
        {"capture named like the TLM file", "pass.tlm", nullptr, nullptr, &Form1::WriteTLMFile,
         "pass.tlm", true},
        {"capture named like the CSV file", "pass_beacon.csv", nullptr, nullptr,
         &Form1::WriteCSVFile, "pass_beacon_beacon.csv", false},
        {"TLM name a link to the capture", "pass.kss", "pass.tlm", "pass.kss", &Form1::WriteTLMFile,
         "pass.tlm", true},
        {"CSV name a link to another file", "pass.kss", "pass_beacon.csv", "kept/real.csv",
         &Form1::WriteCSVFile, "pass_beacon.csv", false},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(captureDir.path())) fs::remove_all(entry);
        dialogs.messages.clear();
        fs::create_directory(captureDir.path() / "kept");
        load(c.capture, 3);
        const std::string capture = ReadFileBytes(captureDir.file(c.capture));
        if (c.linkFrom != nullptr) fs::create_symlink(c.linkTo, captureDir.file(c.linkFrom));
        Form1& w = window();
        w.Text4->setText("before");
        (w.*c.entry)->trigger();

        const std::string exportPath = captureDir.file(c.exportName);
        EXPECT_EQ(ReadFileBytes(captureDir.file(c.capture)), capture) << c.name;
        if (c.refused) {
            EXPECT_EQ(w.Text4->text(), "before") << c.name;
            ASSERT_EQ(dialogs.messages.size(), 1u) << c.name;
            EXPECT_TRUE(dialogs.messages[0].text.contains(QString::fromStdString(exportPath)));
            EXPECT_TRUE(dialogs.messages[0].text.contains("capture file")) << c.name;
        } else {
            EXPECT_TRUE(dialogs.messages.empty()) << c.name;
            EXPECT_EQ(w.Text4->text(), QString::fromStdString(exportPath + " has been written"));
            const std::string written =
                c.linkFrom != nullptr ? captureDir.file(c.linkTo) : exportPath;
            EXPECT_EQ(ReadFileBytes(written).rfind("time;Solar 1 Volt;", 0), 0u) << c.name;
            if (c.linkFrom != nullptr) {
                EXPECT_TRUE(fs::is_symlink(exportPath)) << c.name;
            }
        }
    }
}

// An export whose folder cannot be written (read-only media, the installed sample) can go
// elsewhere: the failure offers it, the save dialog opens in the documents folder with the same
// name, and the status line names where the file went.
TEST_F(ExportTest, FailedExportCanBeSavedElsewhere) {
    TempDir home;
    std::filesystem::create_directory(home.path() / "Documents");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    load("pass1.kss", 3);
    Form1& w = window();
    // The capture's folder cannot take the files: a folder stands where each would go.
    std::filesystem::create_directory(captureDir.file("pass1_beacon.csv"));
    std::filesystem::create_directory(captureDir.file("pass1.tlm"));

    struct Case {
        QAction* entry;
        const char* name;
        const char* filter;
        std::filesystem::path folder;  // where the save dialog opens: then where it was last used
    };
    const Case cases[] = {
        {w.WriteCSVFile, "pass1_beacon.csv", "CSV Files (*.csv)", home.path() / "Documents"},
        {w.WriteTLMFile, "pass1.tlm", "TLM Files (*.tlm)", home.path()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.messages.clear();
        dialogs.saveProposals.clear();
        const std::string elsewhere = home.file(std::string("saved-") + c.name);
        // The first place chosen is a missing folder: the failure is offered again.
        dialogs.choiceAnswers = {true, true};
        dialogs.saveAnswers = {QString::fromStdString(home.file("missing/x")),
                               QString::fromStdString(elsewhere)};
        c.entry->trigger();
        ASSERT_EQ(dialogs.messages.size(), 2u);
        EXPECT_EQ(dialogs.offeredChoices.back(), "Save Elsewhere...");
        EXPECT_TRUE(dialogs.messages[0].text.contains(capturePath(c.name)));
        EXPECT_TRUE(
            dialogs.messages[1].text.contains(QString::fromStdString(home.file("missing/x"))));
        ASSERT_EQ(dialogs.saveProposals.size(), 2u);
        EXPECT_EQ(dialogs.saveProposals[0], QString::fromStdString((c.folder / c.name).string()));
        EXPECT_EQ(dialogs.saveFilters.back(), c.filter);
        EXPECT_EQ(w.Text4->text(), QString::fromStdString(elsewhere + " has been written"));
        EXPECT_FALSE(ReadFileBytes(elsewhere).empty());
    }
    // Declined: nothing more is asked and nothing written.
    dialogs.messages.clear();
    dialogs.saveProposals.clear();
    w.Text4->setText("before");
    w.WriteCSVFile->trigger();
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.saveProposals.empty());
    EXPECT_EQ(w.Text4->text(), "before");
    qputenv("HOME", oldHome);
}
