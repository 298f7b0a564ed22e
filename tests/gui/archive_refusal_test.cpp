// The window never reads its archive as a capture, writes an export over it, or records a
// reception into it, by whatever path it is named: each is refused with a message, and the
// archive keeps every frame it had.

#include <sqlite3.h>

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "ReceptionDialog.h"
#include "WindowFixture.h"
#include "archive/ArchiveWorker.h"

namespace plovantis::test {
namespace {

namespace fs = std::filesystem;

class ArchiveRefusalTest : public WindowTest {
  protected:
    // A window whose conf.ini names `archiveName` (in the capture folder) as its archive, with the
    // frames of a first load in it; that load's capture is pass.kss.
    Form1& windowWithArchive(const std::string& archiveName) {
        archivePath = captureDir.file(archiveName);
        std::ofstream(programDir.file("conf.ini"), std::ios::binary)
            << "ARCHIVE=" << archivePath << "\r\n";
        Form1& w = window();
        EXPECT_NE(w.archive(), nullptr);
        dialogs.choose({writeCapture("pass.kss", 3)});
        w.OpenKissFiles();
        settle();
        EXPECT_EQ(receptions(), 3);
        EXPECT_TRUE(dialogs.messages.empty());
        return w;
    }
    void settle() {
        window().archive()->waitUntilIdle();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The receptions the archive holds, read by SQLite itself: -1 once it is no longer a database.
    std::int64_t receptions() const {
        sqlite3* db = nullptr;
        std::int64_t n = -1;
        if (sqlite3_open_v2(archivePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM receptions", -1, &stmt, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW) {
                n = sqlite3_column_int64(stmt, 0);
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return n;
    }
    // The path a case names the archive by: itself, or a symbolic link made to it.
    QString nameOfArchive(bool throughLink) const {
        if (!throughLink) return QString::fromStdString(archivePath);
        const std::string link = captureDir.file("link-to-archive");
        fs::remove(link);
        fs::create_symlink(archivePath, link);
        return QString::fromStdString(link);
    }

    std::string archivePath;
};

// Open Kiss File with the archive among the chosen files: it is left out of the load with a
// message; the other files are loaded and archived as usual.
TEST_F(ArchiveRefusalTest, ArchiveChosenAsACaptureIsLeftOutOfTheLoad) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "by its own path");
        form.reset();
        for (const auto& entry : fs::directory_iterator(captureDir.path())) fs::remove_all(entry);
        dialogs.messages.clear();
        Form1& w = windowWithArchive("station.sqlite");
        const QString named = nameOfArchive(throughLink);
        dialogs.choose({named, writeCapture("other.kss", 2, "2026-12-13 20:00:00")});
        w.OpenKissFiles();
        settle();

        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text,
                  named + " is the archive, not a capture file; it is left out of the load.");
        EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Warning);
        EXPECT_EQ(w.state().BeaconCount.asNumber(), 2);
        EXPECT_EQ(receptions(), 5);
    }
}

// CSV and TLM exports whose name is the archive's, and a "Save Elsewhere..." onto the archive:
// refused before anything is written, the status line unchanged.
TEST_F(ArchiveRefusalTest, ExportOntoTheArchiveIsRefused) {
    struct Case {
        const char* name;
        std::string archiveName;
        QAction* Form1::*entry;
        bool elsewhere;  // the export goes to another name, then "Save Elsewhere..." to the archive
        bool throughLink;
    };
    const Case cases[] = {
        {"CSV named as the archive", "pass_beacon.csv", &Form1::WriteCSVFile, false, false},
        {"TLM named as the archive", "pass.tlm", &Form1::WriteTLMFile, false, false},
        {"TLM elsewhere, onto the archive", "station.sqlite", &Form1::WriteTLMFile, true, false},
        {"CSV elsewhere, onto a link to it", "station.sqlite", &Form1::WriteCSVFile, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        for (const auto& entry : fs::directory_iterator(captureDir.path())) fs::remove_all(entry);
        dialogs.messages.clear();
        dialogs.saveAnswers.clear();
        Form1& w = windowWithArchive(c.archiveName);
        const QString archive = QString::fromStdString(archivePath);
        QString refusedAt = archive;
        if (c.elsewhere) {
            // The export's own name can't be written: a folder stands there.
            fs::create_directory(
                captureDir.file(c.entry == &Form1::WriteCSVFile ? "pass_beacon.csv" : "pass.tlm"));
            refusedAt = nameOfArchive(c.throughLink);
            dialogs.choiceAnswers = {true, false};
            dialogs.saveAnswers = {refusedAt};
        }
        w.Text4->setText("before");
        (w.*c.entry)->trigger();
        settle();

        ASSERT_FALSE(dialogs.messages.empty());
        const QString& said = dialogs.messages.back().text;
        EXPECT_TRUE(said.contains(refusedAt)) << said.toStdString();
        EXPECT_TRUE(
            said.contains("It is the archive " + archive + ", and the export would destroy it."))
            << said.toStdString();
        EXPECT_EQ(dialogs.messages.back().icon, MessageIcon::Warning);
        EXPECT_EQ(w.Text4->text(), "before");
        EXPECT_EQ(receptions(), 3);
    }
}

// A reception whose capture file is the archive (by its path, a link, or as a daily capture's
// name) does not start: the message says why, and nothing is written into the archive.
TEST_F(ArchiveRefusalTest, ReceptionIntoTheArchiveDoesNotStart) {
    struct Case {
        const char* name;
        std::string archiveName;
        std::string capture;  // empty: the archive's own path (or a link to it)
        bool rotateDaily;
        bool throughLink;
    };
    const Case cases[] = {
        {"the archive itself", "station.sqlite", "", false, false},
        {"a link to the archive", "station.sqlite", "", false, true},
        {"its -wal", "station.sqlite", "station.sqlite-wal", false, false},
        {"a day's capture named as the archive", "live-2026-12-14.kss", "live.kss", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        for (const auto& entry : fs::directory_iterator(captureDir.path())) fs::remove_all(entry);
        dialogs.messages.clear();
        Form1& w = windowWithArchive(c.archiveName);
        const std::uintmax_t size = fs::file_size(archivePath);
        ReceptionSettings settings = DefaultReceptionSettings();
        settings.kind = LinkKind::KissTcp;
        settings.port = 1;  // never connected to: the refusal comes first
        settings.rotateDaily = c.rotateDaily;
        settings.capturePath =
            c.capture.empty() ? nameOfArchive(c.throughLink) : capturePath(c.capture);
        dialogs.receptionAnswers.push_back(settings);
        w.MnuReceive->trigger();
        settle();

        EXPECT_FALSE(w.receiving());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, "The capture file could not be written:\n" +
                                                settings.capturePath + "\n\nIt is the archive " +
                                                QString::fromStdString(archivePath) +
                                                "; name another capture file.");
        EXPECT_EQ(fs::file_size(archivePath), size);
        EXPECT_EQ(receptions(), 3);
    }
}

}  // namespace
}  // namespace plovantis::test
