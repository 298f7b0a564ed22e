// The window's archive: every load goes into it beside the load, the sample pass and its
// SatNOGS export leave one frame each with every station's receptions; ARCHIVE=NO and a file
// the archive can't use leave the load as it is.

#include <sqlite3.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTableWidget>
#include <fstream>
#include <functional>

#include "ReceptionDialog.h"
#include "WindowFixture.h"
#include "archive/Archive.h"
#include "archive/ArchiveHistory.h"
#include "archive/ArchiveWorker.h"
#include "history/HistoryChart.h"
#include "history/HistoryWindow.h"
#include "support/AgwFrames.h"
#include "support/Frames.h"
#include "support/LocalKissServer.h"
#include "support/SampleValues.h"

namespace plovantis::test {
namespace {

constexpr int kBatteryVolt = 34;

class ArchiveWindowTest : public WindowTest {
  protected:
    // conf.ini beside the program, before the window starts.
    void writeConfIni(const std::string& text) {
        std::ofstream(programDir.file("conf.ini"), std::ios::binary) << text;
    }
    void load(bool satnogs, const std::string& sample) {
        dialogs.choose({QString::fromStdString(SamplePath(sample))});
        if (satnogs) {
            window().OpenSatnogsFiles();
        } else {
            window().OpenKissFiles();
        }
    }
    // Until the worker is done and the window has looked at it again.
    void waitForArchive() {
        window().archive()->waitUntilIdle();
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::int64_t count(const std::string& path, const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        const std::int64_t n =
            sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return n;
    }
};

TEST_F(ArchiveWindowTest, SamplePassTwiceAndItsExportLeaveEachFrameOnceWithEveryStation) {
    const std::string path = captureDir.file("station.sqlite");
    writeConfIni("ARCHIVE=" + path + "\r\nSTATION=DL0ABC\r\n");
    Form1& w = window();
    ASSERT_NE(w.archive(), nullptr);
    load(false, "sample-pass.kss");
    load(false, "sample-pass.kss");
    load(true, "sample-pass-satnogs.csv");
    waitForArchive();
    // The load itself is as without the archive: the export's 120 beacons in the store.
    EXPECT_EQ(w.state().BeaconCount.asNumber(), 120);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(count(path, "SELECT count(*) FROM frames WHERE length(bytes) = 90"), 120);
    EXPECT_EQ(count(path, "SELECT count(*) FROM frames"), 132);
    EXPECT_EQ(count(path, "SELECT count(*) FROM stations"), 3);
    EXPECT_EQ(count(path,
                    "SELECT count(*) FROM receptions r JOIN stations s ON s.id = r.station "
                    "WHERE s.name = 'DL0ABC'"),
              132);
    EXPECT_EQ(count(path, "SELECT count(*) FROM receptions"), 132 + 204);
}

// Loads that read files by name (the command line and a file manager's drop go through
// OpenFiles, then the same load from Recent Files) feed the archive as the Open entries do.
TEST_F(ArchiveWindowTest, LoadsByNameFeedTheArchive) {
    const QStringList files = {QString::fromStdString(SamplePath("sample-pass.kss")),
                               QString::fromStdString(SamplePath("sample-pass-satnogs.csv"))};
    struct Way {
        const char* name;
        std::function<void(Form1&)> load;
    };
    // In this order: the recent load is the one the first way made.
    const Way ways[] = {
        {"CommandLine", [&files](Form1& w) { w.OpenFiles(files); }},
        {"RecentFiles", [](Form1& w) { w.OpenRecentLoad(0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const std::string path = captureDir.file(std::string(way.name) + ".sqlite");
        writeConfIni("ARCHIVE=" + path + "\r\nSTATION=DL0ABC\r\n");
        form.reset();
        state = std::make_unique<Module1>();
        Form1& w = window();
        ASSERT_NE(w.archive(), nullptr);
        way.load(w);
        waitForArchive();
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(count(path, "SELECT count(*) FROM frames"), 132);
        EXPECT_EQ(count(path, "SELECT count(*) FROM stations"), 3);
        EXPECT_EQ(count(path, "SELECT count(*) FROM receptions"), 132 + 204);
    }
}

// A reception from the modem: each frame recorded is archived, the link's name as its source.
TEST_F(ArchiveWindowTest, ReceivedFramesAreArchivedUnderTheLinksName) {
    struct Case {
        LinkKind kind;
        const char* source;  // before "127.0.0.1:PORT"
    };
    const std::string path = captureDir.file("station.sqlite");
    writeConfIni("ARCHIVE=" + path + "\r\nSTATION=DL0ABC\r\n");
    Form1& w = window();
    ASSERT_NE(w.archive(), nullptr);
    int sent = 0;
    for (const Case& c : {Case{LinkKind::KissTcp, "kiss-tcp "}, Case{LinkKind::AgwTcp, "agw "}}) {
        SCOPED_TRACE(c.source);
        LocalKissServer modem;
        ReceptionSettings settings = DefaultReceptionSettings();
        settings.kind = c.kind;
        settings.port = modem.port();
        settings.capturePath = capturePath(std::string(c.source).substr(0, 3) + ".kss");
        dialogs.receptionAnswers.push_back(settings);
        w.MnuReceive->trigger();
        ASSERT_TRUE(modem.accept());
        Bytes wire;
        for (int i = 0; i < 2; ++i) {
            ChannelValues values{};
            values[0] = ++sent;
            const Bytes beacon = MakeBeaconFrame(values);
            CaptureBuilder kiss;
            kiss.add(beacon);
            const Bytes framed = c.kind == LinkKind::AgwTcp
                                     ? AgwRawFrame(0, std::span(beacon).subspan(1))
                                     : kiss.bytes();
            wire.insert(wire.end(), framed.begin(), framed.end());
        }
        ASSERT_TRUE(modem.send(wire));
        for (int i = 0; i < 500 && w.state().BeaconCount.asNumber() < 2; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        ASSERT_EQ(w.state().BeaconCount.asNumber(), 2);
        w.StopReceiving();
        waitForArchive();
        const std::string sql =
            "SELECT count(*) FROM receptions r JOIN sources s ON s.id = "
            "r.source WHERE s.name = '" +
            std::string(c.source) + "127.0.0.1:" + std::to_string(modem.port()) + "'";
        EXPECT_EQ(count(path, sql.c_str()), 2);
    }
    EXPECT_EQ(count(path, "SELECT count(*) FROM frames"), 4);
    EXPECT_TRUE(dialogs.messages.empty());
}

// Archive > History... reads the archive the window archives into: with ARCHIVE=NO it says that
// archiving is off; before the first load (no file yet) that the archive holds no beacons; and
// once a load is archived, its live timer brings the chart without being asked.
// Until the history window's reads are done and shown.
void SettleHistory(HistoryWindow& w) {
    QElapsedTimer waited;
    waited.start();
    while (w.reading() && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_FALSE(w.reading());
}

TEST_F(ArchiveWindowTest, HistoryWindowShowsTheArchiveInUseAndFollowsIt) {
    struct Case {
        const char* confIni;
        const char* message;
    };
    const std::string path = captureDir.file("history.sqlite");
    const Case cases[] = {
        {"ARCHIVE=NO\r\n", "Archiving is off (ARCHIVE=NO in conf.ini)"},
        {"ARCHIVE=<path>\r\nSTATION=DL0ABC\r\n", "holds no beacons yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.confIni);
        std::string text = c.confIni;
        if (const auto at = text.find("<path>"); at != std::string::npos) {
            text.replace(at, 6, path);
        }
        writeConfIni(text);
        form.reset();
        state = std::make_unique<Module1>();
        window().MnuHistory->trigger();
        HistoryWindow* history = window().historyWindow();
        ASSERT_NE(history, nullptr);
        SettleHistory(*history);  // the archive is opened on the window's reading thread
        EXPECT_FALSE(history->showsChart());
        EXPECT_TRUE(history->emptyMessage()->text().contains(QString::fromLatin1(c.message)))
            << history->emptyMessage()->text().toStdString();
    }
    // The second case's window stays open while the sample pass is loaded and archived.
    HistoryWindow* history = window().historyWindow();
    load(false, "sample-pass.kss");
    waitForArchive();
    QElapsedTimer waited;
    waited.start();
    while (!history->showsChart() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(history->showsChart());
    SettleHistory(*history);
    EXPECT_EQ(history->passesTable()->rowCount(), 1);
    ASSERT_TRUE(history->chooseChannel(kBatteryVolt, true));
    history->choosePass(0);
    SettleHistory(*history);
    const HistorySeries& drawn = history->chart()->series(0);
    ASSERT_EQ(drawn.kind, HistorySeries::Kind::Points);
    EXPECT_EQ(drawn.columns.size(), 120u);
    // A drawn beacon's pass goes to the main window as a load of its own.
    const std::int64_t beacon = drawn.columns[5].beacon;
    const auto pass = [&] {
        std::string reason;
        auto source = ArchiveHistory::Open(path, reason);
        return source ? source->passOf(beacon) : std::nullopt;
    }();
    ASSERT_TRUE(pass.has_value());
    EXPECT_EQ(pass->beacons.size(), 120u);
    EXPECT_EQ(pass->pass.station, "DL0ABC");
}

TEST_F(ArchiveWindowTest, DefaultArchiveIsInTheUsersDataFolder) {
    Form1& w = window();
    ASSERT_NE(w.archive(), nullptr);
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/plovantis/archive.sqlite");
    EXPECT_EQ(QString::fromStdString(w.archive()->path()), QDir::toNativeSeparators(expected));
}

TEST_F(ArchiveWindowTest, ArchiveNoLeavesNothing) {
    writeConfIni("archive = no\r\n");
    Form1& w = window();
    EXPECT_EQ(w.archive(), nullptr);
    load(false, "sample-pass.kss");
    EXPECT_EQ(w.state().BeaconCount.asNumber(), 120);
    EXPECT_TRUE(dialogs.messages.empty());
}

// A file the archive can't use: the load is complete, and one message after it says why.
TEST_F(ArchiveWindowTest, UnusableArchiveGivesOneMessageAfterACompleteLoad) {
    const std::string path = captureDir.file("newer.sqlite");
    {
        // An archive of ours that a later version has upgraded.
        std::string reason;
        ASSERT_NE(Archive::Open(path, reason), nullptr) << reason;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    writeConfIni("ARCHIVE=" + path + "\r\n");
    Form1& w = window();
    load(false, "sample-pass.kss");
    waitForArchive();
    // The status line's next look after the load says it; a busy machine may take a while.
    // Waited for by the clock: processEvents returns at once when nothing is pending.
    QElapsedTimer waited;
    waited.start();
    while (dialogs.messages.empty() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(w.state().BeaconCount.asNumber(), 120);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("newer version")))
        << dialogs.messages[0].text.toStdString();
}

}  // namespace
}  // namespace plovantis::test
