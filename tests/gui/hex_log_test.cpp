// The hex log on the "debug" tab: one line per stored beacon, in load order, kept from load to
// load, with the cursor at the start of the newest line. The lines of one read are shown when
// the read ends, so they are checked after each load, the way the operator sees them.
#include <QPlainTextEdit>
#include <QTextBlock>

#include "WindowFixture.h"
#include "support/Frames.h"

using namespace plovantis;
using namespace plovantis::test;

class HexLogTest : public WindowTest {};

TEST_F(HexLogTest, OneLinePerStoredBeaconAcrossFilesAndLoads) {
    std::mt19937 rng(3);
    std::vector<Bytes> frames;
    auto write = [&](const std::string& name, int beacons) {
        CaptureBuilder capture;
        for (int i = 0; i < beacons; ++i) {
            frames.push_back(MakeBeaconFrame(RandomChannelValues(rng)));
            capture.add(frames.back());
            capture.add(MakeDataFrame(40));  // no line for other frames
        }
        ASSERT_TRUE(capture.writeTo(captureDir.file(name)));
    };
    write("a.kss", 3);
    write("b.kss", 2);
    QStringList expected;
    for (const Bytes& f : frames) expected << QString::fromLatin1("91 | " + HexText(f));

    dialogs.choose({capturePath("b.kss"), capturePath("a.kss")});
    dialogs.cancel();  // the second load reads the same files again
    Form1& w = window();
    for (int load = 1; load <= 2; ++load) {
        w.OpenKissFiles();
        EXPECT_EQ(w.Text5->toPlainText(), QStringList(expected).join('\n')) << "load " << load;
        const QTextCursor cursor = w.Text5->textCursor();
        EXPECT_EQ(cursor.block().blockNumber(), w.Text5->document()->blockCount() - 1);
        EXPECT_EQ(cursor.positionInBlock(), 0);
        expected += expected.mid(0, static_cast<qsizetype>(frames.size()));
    }
}
