// "Receive from Modem..." in the window, against a modem played by the test on 127.0.0.1: the
// view follows the newest beacon, the chart is drawn at most twice a second, the ways a reception
// ends, and the capture it leaves, which "Open Kiss File" loads to the same view.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <functional>

#include "ChannelChart.h"
#include "ReceptionDialog.h"
#include "ValueText.h"
#include "WindowFixture.h"
#include "input/KissReader.h"
#include "input/LiveCapture.h"
#include "output/Exports.h"
#include "support/AgwFrames.h"
#include "support/ChildProcess.h"
#include "support/LocalKissServer.h"
#include "support/ModemStream.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

// Runs the window's events until the condition holds; false when the time is up.
bool ProcessUntil(const std::function<bool()>& holds, double seconds = 10) {
    // Events run in slices of up to 20 ms, so the reception's signals arrive between checks.
    return WaitUntil(seconds, [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return holds();
    });
}

// Runs events for a fixed time with no condition, so work that is due later can still happen.
void ProcessFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// One frame in KISS framing, without the time frame a capture adds before each beacon.
Bytes Framed(const Bytes& frame) {
    CaptureBuilder wire;
    wire.add(frame);
    return wire.bytes();
}

class LiveReceptionTest : public WindowTest {
  protected:
    // Starts a reception from the File menu into capture.kss, connected to the modem.
    void startReceiving(std::uint16_t port) {
        ReceptionSettings settings = DefaultReceptionSettings();
        settings.port = port;
        settings.capturePath = capturePath("capture.kss");
        startReceiving(settings);
    }
    void startReceiving(const ReceptionSettings& settings) {
        // Queues the answer that the fake dialog gives when the menu entry opens it.
        dialogs.receptionAnswers.push_back(settings);
        window().MnuReceive->trigger();
    }
    std::string capture() const { return captureDir.file("capture.kss"); }
    QString status() { return window().Text4->text(); }
    std::int32_t beacons() const { return state->BeaconCount.asNumber(); }
    // The status line expected while receiving, with the port and the running beacon count.
    QString receivingText(std::uint16_t port, int n) const {
        return QStringLiteral("receiving from 127.0.0.1:%1: %2 beacons").arg(port).arg(n);
    }
    // Sends beacons with channel 0 = 1, 2, 3, ... from `first` on, each in its own chunk.
    std::vector<ChannelValues> sendBeacons(LocalKissServer& modem, int first, int count) {
        std::vector<Bytes> chunks;
        std::vector<ChannelValues> sent;
        for (int i = first; i < first + count; ++i) {
            ChannelValues values{};
            values[0] = i;
            sent.push_back(values);
            chunks.push_back(Framed(MakeBeaconFrame(values)));
        }
        EXPECT_TRUE(modem.send(chunks));
        return sent;
    }
    // The shown text of channel 0, which sendBeacons numbers 1, 2, 3 and on.
    QString shownChannel0() { return window().Text1[0]->text(); }
};

TEST_F(LiveReceptionTest, MenuEntrySitsBeforeExitAndTheDialogProposesTheDefaults) {
    const QList<QAction*> actions = window().MnuFile->actions();
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions[actions.size() - 2]->text(), QStringLiteral("Receive from &Modem..."));
    EXPECT_EQ(actions.back()->text(), QStringLiteral("E&xit"));
    EXPECT_LT(actions.indexOf(window().MnuOpenCSV), actions.size() - 2);

    // No answer is queued, so the dialog is cancelled, but its proposal is still recorded.
    window().MnuReceive->trigger();  // cancelled
    ASSERT_EQ(dialogs.receptionProposals.size(), 1u);
    const ReceptionSettings& proposal = dialogs.receptionProposals[0];
    EXPECT_EQ(proposal.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(proposal.port, 8001);
    const QFileInfo file(proposal.capturePath);
    // The proposed capture name is plovantis-, eight digits, a dash, six digits, then .kss.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^plovantis-\\d{8}-\\d{6}\\.kss$"))
                    .match(file.fileName())
                    .hasMatch())
        << file.fileName().toStdString();
    const QDir documents(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    // The capture folder is Documents when that exists, else the home folder.
    EXPECT_EQ(QDir(file.path()), documents.exists() ? documents : QDir::home());
    EXPECT_FALSE(window().receiving());
    EXPECT_EQ(window().MnuReceive->text(), QStringLiteral("Receive from &Modem..."));
}

TEST_F(LiveReceptionTest, TheViewFollowsTheNewestBeaconUntilTheOperatorStepsBack) {
    LocalKissServer modem;
    startReceiving(modem.port());
    EXPECT_EQ(window().MnuReceive->text(), QStringLiteral("Stop &Receiving"));
    EXPECT_EQ(window().List3, std::vector<std::string>{capture()});
    EXPECT_EQ(state->CurrentFile, capture());
    ASSERT_TRUE(modem.accept());

    sendBeacons(modem, 1, 3);
    ASSERT_TRUE(ProcessUntil([&] { return beacons() == 3; }));
    // Following: the navigator sits on beacon 3, the newest.
    EXPECT_EQ(window().HScroll1->value(), 3);
    EXPECT_EQ(shownChannel0(), ChannelValueText(0, 3));
    EXPECT_TRUE(ProcessUntil([&] { return status() == receivingText(modem.port(), 3); }))
        << status().toStdString();

    // Once the navigator is off the newest, new beacons raise the maximum (5) but leave the value
    // and the view at 2.
    window().HScroll1->setValue(2);  // the operator steps back
    EXPECT_EQ(shownChannel0(), ChannelValueText(0, 2));
    sendBeacons(modem, 4, 2);
    ASSERT_TRUE(ProcessUntil([&] { return beacons() == 5; }));
    EXPECT_EQ(window().HScroll1->value(), 2);
    EXPECT_EQ(window().HScroll1->maximum(), 5);
    EXPECT_EQ(shownChannel0(), ChannelValueText(0, 2));

    // Back on the newest beacon, following resumes: beacon 6 moves the navigator to 6.
    window().HScroll1->setValue(5);  // back at the newest: following again
    sendBeacons(modem, 6, 1);
    ASSERT_TRUE(ProcessUntil([&] { return beacons() == 6; }));
    EXPECT_EQ(window().HScroll1->value(), 6);
    EXPECT_EQ(shownChannel0(), ChannelValueText(0, 6));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(LiveReceptionTest, ABurstOfBeaconsDrawsTheChartAtMostTwiceASecond) {
    LocalKissServer modem;
    startReceiving(modem.port());
    ASSERT_TRUE(modem.accept());
    // Choosing channel 0 gives the chart something to draw.
    window().Option1_Click(0);
    const int drawsBefore = window().chartDrawCount();
    QElapsedTimer burst;
    burst.start();
    sendBeacons(modem, 1, 60);
    ASSERT_TRUE(ProcessUntil([&] { return beacons() == 60; }));
    // Waits past one 500 ms period so a drawing held back for the burst has happened before
    // counting.
    ProcessFor(700);  // the last coalesced drawing
    const int draws = window().chartDrawCount() - drawsBefore;
    EXPECT_GE(draws, 1);
    // At most one drawing per 500 ms started, plus one: after a 1.2 s burst, at most 3.
    EXPECT_LE(draws, static_cast<int>(burst.elapsed() / 500) + 1) << "drawn " << draws << " times";
    EXPECT_EQ(window().MSChart1->rowCount(), 60) << "the last drawing holds every beacon";
    EXPECT_EQ(window().MSChart1->value(60), 60);
}

TEST_F(LiveReceptionTest, EveryWayOfEndingLeavesACompleteCaptureThatLoadsToTheSameView) {
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"Stop Receiving", [this] { window().MnuReceive->trigger(); }},
        {"another load",
         [this] {
             dialogs.cancel();
             window().OpenKissFiles();
         }},
        {"Open SatNOGS CSV",
         [this] {
             dialogs.cancel();
             window().OpenSatnogsFiles();
         }},
        {"closing the window", [this] { window().close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new window and state and without the previous case's capture.
        form.reset();
        state = std::make_unique<Module1>();
        std::filesystem::remove(capture());
        LocalKissServer modem;
        startReceiving(modem.port());
        ASSERT_TRUE(modem.accept());
        const ModemStream stream = MakeModemStream(4, 17);
        // The stream ends inside a frame, which must not reach the capture.
        Bytes cut = stream.content;
        // A frame delimiter (192) followed by bytes with no closing delimiter: a frame that never
        // ends.
        cut.insert(cut.end(), {192, 0, 1, 2});
        // The chunks are cut inside escape pairs, so the reception has to join escapes split
        // across reads.
        ASSERT_TRUE(modem.send(ChunksOf(cut, CutsInsideEscapePairs(cut))));
        ASSERT_TRUE(ProcessUntil([&] { return beacons() == 4; }));
        // A short run of events before the snapshot of the live view's CSV.
        ProcessFor(50);
        const std::string liveCsv = BuildCsv(state->Beacons, beacons(), ChannelCaptions(), '.');

        // Ends the reception in this case's way, then checks what every way must leave.
        c.end();
        EXPECT_FALSE(window().receiving());
        EXPECT_EQ(window().MnuReceive->text(), QStringLiteral("Receive from &Modem..."));
        const QListWidget* list = window().List5;
        ASSERT_GE(list->count(), 2);
        // The reception's counts (a reload of the capture by a cancelled dialog says the same).
        EXPECT_EQ(list->item(list->count() - 2)->text(), QStringLiteral("Beacons: 4"));
        EXPECT_EQ(list->item(list->count() - 1)->text(), QStringLiteral("extBeacons: 1"));
        if (std::string(c.name) == "Stop Receiving") {
            EXPECT_EQ(status(), capturePath("capture.kss") + QStringLiteral(" has been written"));
        }
        // The capture is complete: its frames are the stream's, each after a time frame.
        const std::string written = ReadFileBytes(capture());
        ASSERT_FALSE(written.empty());
        // The capture ends on a frame delimiter, so nothing of the cut frame was written.
        EXPECT_EQ(static_cast<unsigned char>(written.back()), 192u);
        const std::vector<Bytes> frames = ReferenceKissFrames(
            std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()));
        // Two frames per stream frame: the time frame written before each, and the frame itself.
        EXPECT_EQ(frames.size(), 2 * stream.frames.size());

        // "Open Kiss File" of it gives the load that was seen live.
        dialogs.choose({capturePath("capture.kss")});
        window().OpenKissFiles();
        // The reload of the capture must give the same CSV as the live view before it ended.
        EXPECT_EQ(BuildCsv(state->Beacons, beacons(), ChannelCaptions(), '.'), liveCsv);
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

// The view is the window's sink of the reception; plovantis-decode's is its CSV, whose bytes are
// those of the capture's beacons read through the reception's stream. Both see the same beacons
// in the same order, the ones an existing capture held first.
TEST_F(LiveReceptionTest, TheViewHoldsTheBeaconsOfTheCommandLinesCsvOfTheSameCapture) {
    // Writes an existing capture with two beacons, channel 0 = 101 and 102, each after its own
    // time frame.
    CaptureBuilder earlier;
    for (int i = 1; i <= 2; ++i) {
        ChannelValues values{};
        values[0] = 100 + i;
        earlier.addTime("2026-12-12 19:00:0" + std::to_string(i)).add(MakeBeaconFrame(values));
    }
    ASSERT_TRUE(earlier.writeTo(capture()));
    LocalKissServer modem;
    startReceiving(modem.port());
    // The reception starts by reading what the capture already holds.
    EXPECT_EQ(beacons(), 2) << "the capture's earlier beacons are in the view at once";
    ASSERT_TRUE(modem.accept());
    sendBeacons(modem, 1, 3);
    ASSERT_TRUE(ProcessUntil([&] { return beacons() == 5; }));
    window().MnuReceive->trigger();

    std::string cliCsv;
    AppendCsvHeader(cliCsv, ChannelCaptions());
    Module1 read;
    NullListener quiet;
    // The reading calls this once per beacon, so the CSV is built from the stream as the command
    // line's is.
    const BeaconStream toCsv = [&](const BeaconRecord& b) { AppendCsvBeaconLine(cliCsv, b, '.'); };
    ASSERT_TRUE(ReadKissFile(read, capture(), quiet, &toCsv).ok);
    EXPECT_EQ(BuildCsv(state->Beacons, beacons(), ChannelCaptions(), '.'), cliCsv);
    // A header line and five beacon lines: the two earlier ones and the three received.
    EXPECT_EQ(SplitCrLfLines(cliCsv).size(), 6u);
}

TEST_F(LiveReceptionTest, RefusedAndLostConnectionsAreRetriedEveryTwoSeconds) {
    // Nothing listens on this port yet, so the first connection is refused.
    const std::uint16_t port = FreeLoopbackPort();
    startReceiving(port);
    const QString retry = QStringLiteral(", retrying every 2 seconds");
    EXPECT_TRUE(ProcessUntil([&] {
        return status() == QStringLiteral("connection to 127.0.0.1:%1 refused").arg(port) + retry;
    })) << status().toStdString();
    // A modem now listens on the same port; the retry has to find it.
    LocalKissServer modem(port);
    // Accepting in 50 ms tries within the loop keeps the window's events running while the retry
    // is awaited.
    ASSERT_TRUE(ProcessUntil([&] { return modem.accept(0.05); }, 5));
    sendBeacons(modem, 1, 1);
    ASSERT_TRUE(ProcessUntil([&] { return beacons() == 1; }));

    // Hanging up after a beacon is the lost-connection case, retried as a refusal is.
    modem.hangUp();
    EXPECT_TRUE(ProcessUntil([&] {
        return status() == QStringLiteral("connection to 127.0.0.1:%1 lost").arg(port) + retry;
    })) << status().toStdString();
    ASSERT_TRUE(ProcessUntil([&] { return modem.accept(0.05); }, 5));
    sendBeacons(modem, 2, 1);
    ASSERT_TRUE(ProcessUntil([&] { return beacons() == 2; }));
    EXPECT_TRUE(dialogs.messages.empty()) << "no box during a reception";
}

TEST_F(LiveReceptionTest, AFullStoreIsSaidOnceWithoutABoxAndTheCaptureKeepsEveryBeacon) {
    LocalKissServer modem;
    startReceiving(modem.port());
    ASSERT_TRUE(modem.accept());
    Bytes wire;
    // Three more beacons than the store holds, sent in one send.
    for (int i = 0; i < kStoreSlots + 3; ++i) {
        const Bytes framed = Framed(MakeBeaconFrame(ChannelValues{}));
        wire.insert(wire.end(), framed.begin(), framed.end());
    }
    ASSERT_TRUE(modem.send(wire));
    // Exactly the three beacons beyond the store are dropped from it.
    ASSERT_TRUE(ProcessUntil([&] { return state->DroppedBeaconCount == 3; }));
    ProcessFor(50);
    const QString note = QStringLiteral(
        "The beacon store is full (1000 beacons): further beacons go into the capture file only");
    // The full store is said once in the list, however many beacons follow, and without a box.
    EXPECT_EQ(window().List5->findItems(note, Qt::MatchExactly).size(), 1);
    EXPECT_TRUE(dialogs.messages.empty());
    window().StopReceiving();
    const std::string written = ReadFileBytes(capture());
    const std::vector<Bytes> frames = ReferenceKissFrames(
        std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()));
    // The capture keeps every beacon, each after a time frame, so twice the beacons sent.
    EXPECT_EQ(frames.size(), 2u * (kStoreSlots + 3));
}

TEST_F(LiveReceptionTest, ACaptureThatCannotBeWrittenIsSaidAndNothingIsReceived) {
    // A folder where the capture file should go makes it unwritable.
    std::filesystem::create_directory(captureDir.file("capture.kss"));  // a folder in its place
    LocalKissServer modem;
    startReceiving(modem.port());
    EXPECT_FALSE(window().receiving());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("is a folder")))
        << dialogs.messages[0].text.toStdString();
    // Without a capture the reception never connects, so nothing can be received.
    EXPECT_FALSE(modem.accept(0.3)) << "no connection without a capture";
}

TEST_F(LiveReceptionTest, TheDialogShowsTheFieldsOfTheChosenLinkAndReturnsThem) {
    struct Case {
        const char* name;
        int link;  // in the order of LinkKinds()
        bool tcp;
        int port;  // the port shown after the choice, from the KISS TCP default
    };
    const Case cases[] = {
        {"KISS TCP", 0, true, 8001}, {"KISS serial", 1, false, 8001}, {"AGW TCP", 2, true, 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceptionDialog dialog(DefaultReceptionSettings());
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Receive from Modem"));
        dialog.link->setCurrentIndex(c.link);
        EXPECT_EQ(dialog.link->currentText(), QString::fromLatin1(c.name));
        EXPECT_EQ(dialog.host->isVisibleTo(&dialog), c.tcp);
        EXPECT_EQ(dialog.port->isVisibleTo(&dialog), c.tcp);
        EXPECT_EQ(dialog.idleTimeout->isVisibleTo(&dialog), c.tcp);
        EXPECT_EQ(dialog.device->isVisibleTo(&dialog), !c.tcp);
        EXPECT_EQ(dialog.speed->isVisibleTo(&dialog), !c.tcp);
        // Serial keeps the KISS TCP default 8001 as the hidden port; AGW TCP shows 8000.
        EXPECT_EQ(dialog.port->value(), c.port);
        dialog.device->setEditText(QStringLiteral("/dev/rfcomm0"));
        dialog.speed->setEditText(QStringLiteral("1200"));
        dialog.idleTimeout->setValue(7200);
        dialog.rotation->setCurrentIndex(1);
        // The fields are set whether visible or not; settings() returns the device and speed on
        // every link.
        const ReceptionSettings chosen = dialog.settings();
        EXPECT_EQ(chosen.kind, LinkKinds()[static_cast<std::size_t>(c.link)].kind);
        EXPECT_EQ(chosen.device, QStringLiteral("/dev/rfcomm0"));
        EXPECT_EQ(chosen.speed, 1200);
        // The idle timeout is given only on the TCP links, 0 on serial whatever the field holds.
        EXPECT_EQ(chosen.idleTimeoutSeconds, c.tcp ? 7200 : 0) << "never on a serial link";
        EXPECT_TRUE(chosen.rotateDaily);
    }
}

TEST_F(LiveReceptionTest, TheDialogTakesABracketedAddressButNoDoubledBrackets) {
    ReceptionDialog dialog(DefaultReceptionSettings());
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    const struct {
        const char* host;
        bool accepted;
        const char* taken;
    } cases[] = {{"[::1]", true, "::1"}, {"::1", true, "::1"}, {"modem.local", true, "modem.local"},
                 {"[[::1]]", false, ""}, {"", false, ""},      {"two words", false, ""}};
    for (const auto& c : cases) {
        dialog.host->setText(QString::fromLatin1(c.host));
        EXPECT_EQ(ok->isEnabled(), c.accepted) << c.host;
        if (c.accepted) {
            EXPECT_EQ(dialog.settings().host, QString::fromLatin1(c.taken));
        }
    }
    // On the serial link the OK button follows the device field; the invalid host left from the
    // table does not matter.
    dialog.link->setCurrentIndex(1);  // serial: the host does not matter, the device does
    dialog.device->setEditText(QString());
    EXPECT_FALSE(ok->isEnabled());
    dialog.device->setEditText(QStringLiteral("/dev/ttyUSB0"));
    EXPECT_TRUE(ok->isEnabled());
}

TEST_F(LiveReceptionTest, AgwIsReceivedAndTheNextDialogProposesTheLastLink) {
    LocalKissServer modem;
    ReceptionSettings settings = DefaultReceptionSettings();
    settings.kind = LinkKind::AgwTcp;
    settings.port = modem.port();
    settings.idleTimeoutSeconds = 7200;
    settings.capturePath = capturePath("capture.kss");
    startReceiving(settings);
    ASSERT_TRUE(modem.accept());
    // Waits until the window has sent its 36 bytes on connecting, before the modem sends anything.
    ASSERT_TRUE(ProcessUntil([&] { return modem.receive(36, 0.05).size() == 36; }));
    ChannelValues values{};
    values[0] = 42;
    const Bytes beacon = MakeBeaconFrame(values);
    // The AGW raw frame carries the beacon frame without its first byte.
    ASSERT_TRUE(modem.send(AgwRawFrame(0, std::span(beacon).subspan(1))));
    ASSERT_TRUE(ProcessUntil([&] { return beacons() == 1; }));
    EXPECT_EQ(shownChannel0(), ChannelValueText(0, 42));
    EXPECT_TRUE(ProcessUntil([&] { return status() == receivingText(modem.port(), 1); }))
        << status().toStdString();
    window().StopReceiving();

    // The next dialog proposes the last link, port and idle timeout, but a new capture path.
    window().MnuReceive->trigger();  // cancelled
    ASSERT_EQ(dialogs.receptionProposals.size(), 2u);
    const ReceptionSettings& remembered = dialogs.receptionProposals.back();
    EXPECT_EQ(remembered.kind, LinkKind::AgwTcp);
    EXPECT_EQ(remembered.port, modem.port());
    EXPECT_EQ(remembered.idleTimeoutSeconds, 7200);
    EXPECT_NE(remembered.capturePath, settings.capturePath) << "a new capture each time";
}

TEST_F(LiveReceptionTest, ASilentModemIsLeftAfterTheTimeOutAndConnectedAgain) {
    LocalKissServer modem;
    ReceptionSettings settings = DefaultReceptionSettings();
    settings.port = modem.port();
    // A one-second idle timeout, so one second of silence after the beacon closes the connection.
    settings.idleTimeoutSeconds = 1;
    settings.capturePath = capturePath("capture.kss");
    startReceiving(settings);
    ASSERT_TRUE(ProcessUntil([&] { return modem.accept(0.05); }, 5));
    sendBeacons(modem, 1, 1);
    ASSERT_TRUE(ProcessUntil([&] { return beacons() == 1; }));
    EXPECT_TRUE(ProcessUntil([&] {
        return status() == QStringLiteral(
                               "nothing received from 127.0.0.1:%1 for 1 seconds, closed, "
                               "retrying every 2 seconds")
                               .arg(modem.port());
    })) << status().toStdString();
    // After the close the retry connects again, and beacons still arrive.
    ASSERT_TRUE(ProcessUntil([&] { return modem.accept(0.05); }, 5));
    sendBeacons(modem, 2, 1);
    ASSERT_TRUE(ProcessUntil([&] { return beacons() == 2; }));
    EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
