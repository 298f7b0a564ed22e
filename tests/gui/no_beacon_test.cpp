// Files in which a load found no beacon: a line in List5 each and one message after the load
// naming them, with how to open a file that reads as the other format.
#include <QListWidget>
#include <fstream>

#include "WindowFixture.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

// Gathers every row's text in row order, so tests can check both what List5 holds and the order it
// holds it in.
QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

class NoBeaconTest : public WindowTest {
  protected:
    // The temporary stream is destroyed at the end of its statement, so the text is flushed and
    // the file closed before the path is returned.
    QString writeText(const std::string& name, const std::string& text) {
        std::ofstream(captureDir.file(name), std::ios::binary) << text;
        return capturePath(name);
    }
    // Two beacon frames as SatNOGS export lines, ten seconds apart; the tests expect a KISS load
    // of this file to find no beacon.
    QString satnogsExport(const std::string& name) {
        return writeText(
            name, SatnogsLine("2026-12-12 20:00:00", MakeBeaconFrame(ChannelValues{})) +
                      SatnogsLine("2026-12-12 20:00:10", MakeBeaconFrame(ChannelValues{1.0})));
    }
};

TEST_F(NoBeaconTest, ExportOpenedAsCaptureIsNamedWithTheEntryToUse) {
    const QString good = writeCapture("a-good.kss", 3);
    const QString exported = satnogsExport("b-export.txt");
    const QString notes = writeText("c-notes.txt", "nothing heard today\n");
    dialogs.choose({notes, good, exported});
    Form1& w = window();
    w.OpenKissFiles();

    // Only the three beacons of a-good.kss count; the export and the notes add none.
    EXPECT_EQ(state->BeaconCount.asNumber(), 3);
    const QStringList items = Items(w.List5);
    EXPECT_TRUE(items.contains("no beacon: b-export.txt")) << items.join('|').toStdString();
    EXPECT_TRUE(items.contains("no beacon: c-notes.txt"));
    EXPECT_FALSE(items.contains("no beacon: a-good.kss"));
    // Every file without a beacon goes into one shared message, not one message per file.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const QString& text = dialogs.messages[0].text;
    EXPECT_TRUE(text.startsWith("No beacon was found in these files:")) << text.toStdString();
    EXPECT_TRUE(text.contains(exported + ": no beacon was found in it. It reads as a SatNOGS "
                                         "export: open it with File > Open SatNOGS CSV."))
        << text.toStdString();
    // The order of entries in the message isn't fixed, so the notes entry may be followed by a
    // newline or may end the text.
    EXPECT_TRUE(text.contains(notes + ": no beacon was found in it.\n") ||
                text.endsWith(notes + ": no beacon was found in it."))
        << text.toStdString();
    EXPECT_FALSE(text.contains(good));
}

TEST_F(NoBeaconTest, CaptureOpenedAsExportIsNamedWithTheEntryToUse) {
    const QString capture = writeCapture("pass1.kss", 2);
    dialogs.choose({capture});
    Form1& w = window();
    w.OpenSatnogsFiles();

    // The KISS capture read as an export gives zero beacons.
    EXPECT_EQ(state->BeaconCount.asNumber(), 0);
    EXPECT_TRUE(Items(w.List5).contains("no beacon: pass1.kss"));
    // The unreadable lines' message, then this one.
    ASSERT_FALSE(dialogs.messages.empty());
    // The last message is checked because the unreadable lines come first; one file gets the
    // singular "this file" wording.
    EXPECT_EQ(dialogs.messages.back().text,
              "No beacon was found in this file:\n\n" + capture +
                  ": no beacon was found in it. It reads as a KISS capture: open it with "
                  "File > Open Kiss File.");
}

// A path that doesn't exist gets only the read failure message and no "no beacon" line in List5.
TEST_F(NoBeaconTest, UnreadableFileHasItsOwnMessageOnly) {
    const QString missing = capturePath("gone.kss");
    dialogs.choose({missing});
    window().OpenKissFiles();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains("could not be read"));
    EXPECT_FALSE(Items(window().List5).contains("no beacon: gone.kss"));
}

}  // namespace
