// "Open Kiss File" when a chosen capture is gone by the time it is read (removed, or replaced by a
// folder, after the dialog closed): it reads as a file without frames, its refresh still runs,
// the counts don't rise for it, and at the end of the load one information box names each such
// file with the reason.
#include <QLineEdit>
#include <QListWidget>
#include <filesystem>

#include "WindowFixture.h"
#include "support/Frames.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

// Answers with the chosen files, then takes some of them away before the load reads them.
class VanishingDialogs : public FakeDialogs {
  public:
    CaptureSelection chooseCaptureFiles(QWidget* parent, const QStringList& filters,
                                        const QString& folder) override {
        CaptureSelection selection = FakeDialogs::chooseCaptureFiles(parent, filters, folder);
        for (const std::string& path : removeAfterChoosing) std::filesystem::remove(path);
        for (const std::string& path : folderAfterChoosing) {
            std::filesystem::remove(path);
            std::filesystem::create_directory(path);
        }
        return selection;
    }
    std::vector<std::string> removeAfterChoosing;
    std::vector<std::string> folderAfterChoosing;
};

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

struct VanishCase {
    const char* name;
    std::vector<std::string> removed;  // of a.kss (2 beacons) and b.kss (3 beacons)
    std::vector<std::string> folders;
    QStringList list5;
    QString message;  // with <dir> for the captures' folder
};

const VanishCase kVanishCases[] = {
    {"first removed",
     {"a.kss"},
     {},
     {"Beacons: 0", "extBeacons: 0", "Beacons: 3", "extBeacons: 0"},
     "This file could not be read:\n<dir>/a.kss: No such file or directory"},
    {"last removed",
     {"b.kss"},
     {},
     {"Beacons: 2", "extBeacons: 0", "Beacons: 2", "extBeacons: 0"},
     "This file could not be read:\n<dir>/b.kss: No such file or directory"},
    {"both removed",
     {"a.kss", "b.kss"},
     {},
     {"Beacons: 0", "extBeacons: 0", "Beacons: 0", "extBeacons: 0"},
     "These files could not be read:\n<dir>/a.kss: No such file or directory\n"
     "<dir>/b.kss: No such file or directory"},
    {"first became a folder",
     {},
     {"a.kss"},
     {"Beacons: 0", "extBeacons: 0", "Beacons: 3", "extBeacons: 0"},
     "This file could not be read:\n<dir>/a.kss: is a folder"},
};

}  // namespace

class HostileLoadTest : public WindowTest {};

TEST_F(HostileLoadTest, CaptureGoneBeforeItIsRead) {
    for (const VanishCase& c : kVanishCases) {
        TempDir captures;
        auto write = [&](const std::string& name, int beacons) {
            CaptureBuilder capture;
            capture.addTime("2026-12-12 20:00:00");
            for (int i = 0; i < beacons; ++i) capture.add(MakeBeaconFrame({}));
            ASSERT_TRUE(capture.writeTo(captures.file(name)));
        };
        write("a.kss", 2);
        write("b.kss", 3);

        VanishingDialogs dialogs;
        for (const std::string& name : c.removed)
            dialogs.removeAfterChoosing.push_back(captures.file(name));
        for (const std::string& name : c.folders)
            dialogs.folderAfterChoosing.push_back(captures.file(name));
        dialogs.choose({QString::fromStdString(captures.file("b.kss")),
                        QString::fromStdString(captures.file("a.kss"))});
        Module1 m;
        Form1 w(m, dialogs, programFolder());
        w.OpenKissFiles();

        EXPECT_EQ(w.List3,
                  (std::vector<std::string>{captures.file("a.kss"), captures.file("b.kss")}))
            << c.name;
        EXPECT_EQ(Items(w.List5), c.list5) << c.name;
        EXPECT_EQ(m.CurrentFile, captures.file("b.kss")) << c.name;
        EXPECT_EQ(w.Text4->text(), QString::fromStdString(captures.file("b.kss"))) << c.name;
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.name;
        EXPECT_EQ(
            dialogs.messages[0].text,
            QString(c.message).replace("<dir>", QString::fromStdString(captures.path().string())))
            << c.name;
        EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Information) << c.name;
    }
}
