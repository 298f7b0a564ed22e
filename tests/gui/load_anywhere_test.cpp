// Loads that start outside the Open entries' dialogs: files named on the command line, files
// dropped on the window, File > Recent Files; the question before a load ends a reception; the
// folder each file dialog opens in.
#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>

#include "WindowFixture.h"
#include "support/ChildProcess.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

// Sends a drop of these files onto the window, as a file manager would; whether the window
// took the drag when it entered.
bool DropFiles(Form1& w, const QStringList& files) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    const QPoint at = w.centralWidget()->geometry().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    return drop.isAccepted();
}

class LoadAnywhereTest : public WindowTest {
  protected:
    // Two captures and an export of the same beacon kind, with different times.
    void SetUp() override {
        WindowTest::SetUp();
        kssB = writeCapture("b.kss", 2, "2026-12-12 20:10:00");
        kssA = writeCapture("A.kss", 3, "2026-12-12 20:00:00");
        std::ofstream(captureDir.file("c.csv"), std::ios::binary)
            << SatnogsLine("2026-12-12 20:20:00", MakeBeaconFrame(ChannelValues{}));
        csv = capturePath("c.csv");
    }
    std::vector<std::string> storedTimes() const {
        std::vector<std::string> times;
        for (int r = 1; r <= state->BeaconCount.asNumber(); ++r)
            times.push_back(state->Beacons.slot(r)->Time);
        return times;
    }
    QString kssA, kssB, csv;
};

// The command line and a drop give the load that the dialogs give: one load, the files sorted,
// each read by its name's kind, the counts in List5 after each.
TEST_F(LoadAnywhereTest, CommandLineAndDropLoadFilesOfBothKindsAsOneLoad) {
    const std::function<void(Form1&, const QStringList&)> ways[] = {
        [](Form1& w, const QStringList& files) { w.OpenFiles(files); },
        [](Form1& w, const QStringList& files) { EXPECT_TRUE(DropFiles(w, files)); },
    };
    for (const auto& open : ways) {
        form.reset();
        state = std::make_unique<Module1>();
        Form1& w = window();
        open(w, {csv, kssB, kssA});
        EXPECT_EQ(storedTimes(),
                  (std::vector<std::string>{"2026-12-12 20:00:00", "2026-12-12 20:00:00",
                                            "2026-12-12 20:00:00", "2026-12-12 20:10:00",
                                            "2026-12-12 20:10:00", "2026-12-12 20:20:00"}));
        EXPECT_EQ(Items(w.List5),
                  (QStringList{"Beacons: 3", "extBeacons: 0", "Beacons: 5", "extBeacons: 0",
                               "Beacons: 6", "extBeacons: 0", "duplicates: 0"}));
        EXPECT_EQ(QString::fromStdString(state->CurrentFile), csv);
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(dialogs.dialogCount, 0);
    }
}

TEST_F(LoadAnywhereTest, DropWithoutLocalFilesIsRefused) {
    QMimeData text;
    text.setText("pass1.kss");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_TRUE(state->BeaconCount.isEmpty());
}

TEST_F(LoadAnywhereTest, RecentFilesKeepTheLastTenLoadsNewestFirst) {
    Form1& w = window();
    EXPECT_FALSE(w.MnuRecent->isEnabled());  // nothing loaded yet

    dialogs.choose({kssB, kssA});
    w.OpenKissFiles();
    dialogs.choose({csv});
    w.OpenSatnogsFiles();
    w.OpenFiles({kssB});
    dialogs.choose({kssB, kssA});
    w.OpenKissFiles();  // the same load again moves to the top
    QList<QAction*> entries = w.MnuRecent->actions();
    ASSERT_EQ(entries.size(), 3);
    const QString a = QDir::toNativeSeparators(kssA);
    EXPECT_EQ(entries[0]->text(), "&1 " + a + " + 1 more");
    EXPECT_EQ(entries[1]->text(), "&2 " + QDir::toNativeSeparators(kssB));
    EXPECT_EQ(entries[2]->text(), "&3 " + QDir::toNativeSeparators(csv));

    // An entry loads as its load did: the export again as an export, whatever its name.
    entries[2]->trigger();
    EXPECT_EQ(Items(w.List5).back(), "duplicates: 0");
    EXPECT_EQ(state->BeaconCount.asNumber(), 1);

    // Gone files grey their entry; the list outlives the window (QSettings).
    std::filesystem::remove(captureDir.file("c.csv"));
    form.reset();
    Form1& again = window();
    emit again.MnuRecent->aboutToShow();
    entries = again.MnuRecent->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text(), "&1 " + QDir::toNativeSeparators(csv));
    EXPECT_FALSE(entries[0]->isEnabled());
    EXPECT_TRUE(entries[1]->isEnabled());

    for (int i = 0; i < 12; ++i) {
        again.OpenFiles({writeCapture("n" + std::to_string(i) + ".kss", 1)});
    }
    entries = again.MnuRecent->actions();
    ASSERT_EQ(entries.size(), 10);
    EXPECT_EQ(entries[0]->text(), "&1 " + QDir::toNativeSeparators(capturePath("n11.kss")));
    EXPECT_EQ(entries[9]->text(), "&0 " + QDir::toNativeSeparators(capturePath("n2.kss")));
}

TEST_F(LoadAnywhereTest, EachDialogOpensWhereItWasLastUsed) {
    Form1& w = window();
    std::filesystem::create_directory(captureDir.file("exports"));
    const QString exported = capturePath("exports/week.csv");
    QFile::copy(csv, exported);

    w.OpenKissFiles();  // cancelled, before any use
    EXPECT_EQ(dialogs.lastFolder, "");
    dialogs.choose({kssA});
    w.OpenKissFiles();
    dialogs.choose({exported});
    w.OpenSatnogsFiles();
    w.OpenKissFiles();
    EXPECT_EQ(dialogs.lastFolder, QFileInfo(kssA).absolutePath());
    w.OpenSatnogsFiles();
    EXPECT_EQ(dialogs.lastFolder, QFileInfo(exported).absolutePath());
}

// Every way into a load asks first while a reception runs; No leaves everything as it was.
TEST_F(LoadAnywhereTest, LoadDuringAReceptionAsksFirst) {
    struct Way {
        const char* name;
        std::function<void(Form1&)> start;
    };
    const Way ways[] = {
        {"OpenKissFile", [](Form1& w) { w.OpenKissFiles(); }},
        {"OpenSatnogsCsv", [](Form1& w) { w.OpenSatnogsFiles(); }},
        {"CommandLineOrFileManager", [this](Form1& w) { w.OpenFiles({kssB}); }},
        {"Drop", [this](Form1& w) { DropFiles(w, {kssB}); }},
        {"RecentFiles", [](Form1& w) { w.OpenRecentLoad(0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        form.reset();
        state = std::make_unique<Module1>();
        Form1& w = window();
        dialogs.choose({kssA});
        w.OpenKissFiles();  // also the recent load
        // Nothing listens on port 1: the reception waits and retries.
        ReceptionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = 1;
        settings.capturePath = capturePath("live.kss");
        dialogs.receptionAnswers.push_back(settings);
        w.MnuReceive->trigger();
        ASSERT_TRUE(w.receiving());
        const QStringList listBefore = Items(w.List5);
        const int dialogsBefore = dialogs.dialogCount;
        const std::string currentBefore = state->CurrentFile;
        const QString statusBefore = w.Text4->text();

        dialogs.questionAnswers.push_back(false);
        dialogs.questions.clear();
        way.start(w);
        ASSERT_EQ(dialogs.questions.size(), 1u);
        EXPECT_TRUE(dialogs.questions[0].contains("A reception is running"));
        EXPECT_TRUE(w.receiving());
        EXPECT_EQ(Items(w.List5), listBefore);
        EXPECT_EQ(dialogs.dialogCount, dialogsBefore);
        EXPECT_EQ(state->CurrentFile, currentBefore);
        EXPECT_EQ(w.Text4->text(), statusBefore);

        dialogs.questionAnswers.push_back(true);
        dialogs.choose({kssB});
        way.start(w);
        EXPECT_FALSE(w.receiving());
        EXPECT_GT(Items(w.List5).size(), listBefore.size());
        dialogs.answers.clear();
    }
}

}  // namespace

// "plovantis pass.kss", then Ctrl+O and Escape: the cancelled dialog loads what the command line
// loaded, as it loads the entry's own last selection; the view is never emptied under a status
// line that still names the file. Each way in, and each entry for the kind of file it reads.
TEST_F(LoadAnywhereTest, CancelAfterALoadFromOutsideTheDialogsLoadsItAgain) {
    struct Case {
        const char* name;
        std::function<void(Form1&, const QStringList&)> load;
    };
    const Case ways[] = {
        {"command line", [](Form1& w, const QStringList& f) { w.OpenFiles(f); }},
        {"drop", [](Form1& w, const QStringList& f) { EXPECT_TRUE(DropFiles(w, f)); }},
        {"recent files",
         [this](Form1& w, const QStringList& f) {
             dialogs.choose(f);  // the entry's own load, remembered ...
             if (f.front().endsWith(".csv")) {
                 w.OpenSatnogsFiles();
             } else {
                 w.OpenKissFiles();
             }
             dialogs.choose({kssB});  // ... then another one ...
             w.OpenKissFiles();
             w.OpenRecentLoad(1);  // ... and the first again from the menu
         }},
    };
    struct Entry {
        QStringList files;
        void (Form1::*open)();
        int beacons;
    };
    for (const Case& way : ways) {
        for (const Entry& entry :
             {Entry{{kssA}, &Form1::OpenKissFiles, 3}, Entry{{csv}, &Form1::OpenSatnogsFiles, 1}}) {
            SCOPED_TRACE(std::string(way.name) + " " + entry.files.front().toStdString());
            QSettings().clear();
            form.reset();
            state = std::make_unique<Module1>();
            Form1& w = window();
            // An earlier selection of the other entry's kind stays that entry's own.
            way.load(w, entry.files);
            ASSERT_EQ(state->BeaconCount.asNumber(), entry.beacons);
            dialogs.cancel();
            (w.*entry.open)();
            EXPECT_EQ(state->BeaconCount.asNumber(), entry.beacons);
            // The status line names the file again once the archive has taken its frames.
            WaitUntil(10, [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                return !w.Text4->text().startsWith("Archiving: ");
            });
            EXPECT_EQ(w.Text4->text().toStdString(),
                      QDir::toNativeSeparators(entry.files.front()).toStdString());
            EXPECT_EQ(QString::fromStdString(state->CurrentFile), entry.files.front());
        }
    }
}

// A load of both kinds: each entry takes the files it reads.
TEST_F(LoadAnywhereTest, ALoadOfBothKindsBecomesEachEntrysSelection) {
    Form1& w = window();
    w.OpenFiles({csv, kssB, kssA});
    EXPECT_EQ(w.List3, (std::vector<std::string>{kssA.toStdString(), kssB.toStdString()}));
    EXPECT_EQ(w.SatnogsList, std::vector<std::string>{csv.toStdString()});
    dialogs.cancel();
    w.OpenSatnogsFiles();
    EXPECT_EQ(state->BeaconCount.asNumber(), 1);
}
