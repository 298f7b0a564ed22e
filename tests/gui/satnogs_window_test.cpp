// The window and the network's database (played by LocalSatnogsServer on 127.0.0.1): the menu
// entries, UPLOAD=YES beside a reception and its count on the status line, ARCHIVE=NO refusing
// it, the upload window's queue and its queueing of a capture, and the fetch window, which
// fetches in a thread of its own (the window keeps running) and can be cancelled.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include "ReceptionDialog.h"
#include "SatnogsDialogs.h"
#include "WindowFixture.h"
#include "archive/Archive.h"
#include "archive/UploadQueue.h"
#include "input/LiveCapture.h"
#include "support/ChildProcess.h"
#include "support/LocalKissServer.h"
#include "support/LocalSatnogsServer.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr std::int64_t kT1 = 1797105600;  // 2026-12-12 20:00:00

bool ProcessUntil(const std::function<bool()>& holds, double seconds = 20) {
    return WaitUntil(seconds, [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return holds();
    });
}

class SatnogsWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
#ifndef _WIN32
        setenv("PLOVANTIS_SATNOGS_TOKEN", "test-token", 1);
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        unsetenv("PLOVANTIS_SATNOGS_TOKEN");
#endif
    }
    // conf.ini beside the program: the archive in the capture folder, the test server, and more.
    void writeConf(const std::string& more) {
        std::ofstream(programDir.file("conf.ini"))
            << "ARCHIVE=" << archivePath << "\nSTATION=DL1ABC\nLATITUDE=49.73145\n"
            << "LONGITUDE=8.95564\nNORAD_ID=99999\nSATNOGS_URL=" << server.url()
            << "\nSATNOGS_RETRY_MIN=0.05\nSATNOGS_RETRY_MAX=0.2\nSATNOGS_FETCH_INTERVAL=0.05\n"
            << more;
    }
    std::string archivePath = captureDir.file("station.sqlite");
    LocalSatnogsServer server;
};

TEST_F(SatnogsWindowTest, TheArchiveMenuOffersUploadAndFetchAfterHistory) {
    QStringList texts;
    for (const QAction* action : window().MnuArchive->actions()) texts << action->text();
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("&History..."), QStringLiteral("&Upload to SatNOGS..."),
                           QStringLiteral("&Fetch from SatNOGS...")}));
}

TEST_F(SatnogsWindowTest, UploadWithTheArchiveOffIsRefusedAtTheStartOfAReception) {
    std::ofstream(programDir.file("conf.ini")) << "ARCHIVE=NO\nUPLOAD=YES\n";
    LocalKissServer modem;
    ReceptionSettings settings = DefaultReceptionSettings();
    settings.port = modem.port();
    settings.capturePath = capturePath("capture.kss");
    dialogs.receptionAnswers.push_back(settings);
    window().MnuReceive->trigger();
    EXPECT_FALSE(window().receiving());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("ARCHIVE=NO")))
        << dialogs.messages[0].text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(captureDir.file("capture.kss")));
}

// While the database is away the frames wait and the status line says how many; once it is back
// they go, once each, and the count leaves the line.
TEST_F(SatnogsWindowTest, StatusLineCountsTheFramesWaitingWhileReceiving) {
    writeConf("UPLOAD=YES\n");
    server.goDown();
    LocalKissServer modem;
    ReceptionSettings settings = DefaultReceptionSettings();
    settings.port = modem.port();
    settings.capturePath = capturePath("capture.kss");
    dialogs.receptionAnswers.push_back(settings);
    window().MnuReceive->trigger();
    ASSERT_TRUE(window().receiving());
    ASSERT_TRUE(modem.accept());
    std::vector<Bytes> wire;
    for (std::uint32_t i = 0; i < 3; ++i)
        wire.push_back(CaptureBuilder().add(NumberedBeacon(i)).bytes());
    ASSERT_TRUE(modem.send(wire));
    const auto status = [&] { return window().Text4->text().toStdString(); };
    EXPECT_TRUE(ProcessUntil([&] { return status().ends_with(": 3 beacons, upload: 3 queued"); }))
        << status();
    server.comeUp();
    EXPECT_TRUE(ProcessUntil([&] { return server.uploads().size() == 3; }));
    EXPECT_TRUE(ProcessUntil([&] { return status().ends_with(": 3 beacons"); })) << status();
    window().StopReceiving();
    ASSERT_EQ(server.uploads().size(), 3u);
    EXPECT_EQ(server.uploads()[0].fields.at("source"), "DL1ABC");
}

TEST_F(SatnogsWindowTest, TheUploadWindowShowsTheQueueAndQueuesACaptureAfterSayingHowMany) {
    writeConf("");
    CaptureBuilder pass;
    for (std::uint32_t i = 0; i < 3; ++i) pass.addTime(UtcTimeText(kT1 + i)).add(NumberedBeacon(i));
    pass.add(NumberedBeacon(9));  // after no time frame of its own: still the last one's time
    ASSERT_TRUE(pass.writeTo(captureDir.file("pass.kss")));
    window().ShowUploadQueue();
    UploadQueueDialog* dialog = window().uploadDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(
        dialog->summary->text().contains(QStringLiteral("Waiting: 0    Sent: 0    Rejected: 0")))
        << dialog->summary->text().toStdString();

    dialogs.choose({capturePath("pass.kss")});
    dialogs.questionAnswers.push_back(false);  // No: nothing queued
    dialog->queueCaptureFile();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_TRUE(dialogs.questions[0].startsWith(QStringLiteral("Queue 4 frames of ")))
        << dialogs.questions[0].toStdString();
    EXPECT_EQ(dialog->frames->topLevelItemCount(), 0);

    dialogs.choose({capturePath("pass.kss")});
    dialog->queueCaptureFile();  // Yes
    EXPECT_TRUE(dialog->summary->text().contains(QStringLiteral("Waiting: 4")));
    EXPECT_EQ(dialog->frames->topLevelItemCount(), 4);

    // A rejection as the sender keeps it, shown with the server's answer.
    {
        std::string reason;
        std::unique_ptr<Archive> archive = Archive::Open(archivePath, reason);
        ASSERT_NE(archive, nullptr) << reason;
        ArchiveUploadQueue queue(*archive);
        const std::optional<QueuedFrame> first = queue.oldestWaiting();
        ASSERT_TRUE(first);
        ASSERT_TRUE(queue.markRejected(first->id, "HTTP 400: bad frame"));
    }
    dialog->refresh();
    EXPECT_TRUE(
        dialog->summary->text().contains(QStringLiteral("Waiting: 3    Sent: 0    Rejected: 1")));
    QTreeWidgetItem* top = dialog->frames->topLevelItem(0);
    EXPECT_EQ(top->text(0), QStringLiteral("rejected"));
    EXPECT_EQ(top->text(1), QStringLiteral("2026-12-12 20:00:00"));
    EXPECT_EQ(top->text(3), QStringLiteral("HTTP 400: bad frame"));

    // The same file again: nothing to queue, said without a question.
    dialogs.choose({capturePath("pass.kss")});
    dialog->queueCaptureFile();
    EXPECT_EQ(dialogs.questions.size(), 2u);
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_TRUE(dialogs.messages.back().text.contains(QStringLiteral("was queued before")));

    // Several files at once: each one counted, asked about and queued.
    CaptureBuilder second, third;
    second.addTime(UtcTimeText(kT1 + 100)).add(NumberedBeacon(100));
    third.addTime(UtcTimeText(kT1 + 200)).add(NumberedBeacon(200)).add(NumberedBeacon(201));
    ASSERT_TRUE(second.writeTo(captureDir.file("second.kss")));
    ASSERT_TRUE(third.writeTo(captureDir.file("third.kss")));
    dialogs.choose({capturePath("second.kss"), capturePath("third.kss")});
    dialog->queueCaptureFile();  // Yes, Yes
    ASSERT_EQ(dialogs.questions.size(), 4u);
    EXPECT_TRUE(dialogs.questions[2].startsWith(QStringLiteral("Queue 1 frames of ")));
    EXPECT_TRUE(dialogs.questions[3].startsWith(QStringLiteral("Queue 2 frames of ")));
    EXPECT_TRUE(dialog->summary->text().contains(QStringLiteral("Waiting: 6")))
        << dialog->summary->text().toStdString();
}

TEST_F(SatnogsWindowTest, TheFetchRunsBesideTheWindowFillsTheArchiveAndCanBeCancelled) {
    writeConf("");
    std::vector<ServedFrame> served;
    for (std::uint32_t i = 0; i < 12; ++i) {
        std::string iso = UtcTimeText(kT1 + 100 - i);
        iso[10] = 'T';
        served.push_back({iso + "Z", SatnogsHex(NumberedBeacon(i)), "F4XYZ", 99999});
    }
    server.setFrames(served);
    server.setPageSize(5);
    server.setSlowSeconds(0.5);
    server.failNext({ServerFault::kSlowAnswer, ServerFault::kSlowAnswer, ServerFault::kSlowAnswer});
    window().ShowFetch();
    FetchDialog* dialog = window().fetchDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->from->setText(QStringLiteral("2026-12-12 19:00:00"));
    dialog->to->setText(QStringLiteral("2026-12-12 21:00:00"));
    // The window's own timers keep running while the pages come.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    dialog->startFetch();
    EXPECT_TRUE(dialog->fetching());
    bool timeLeftShown = false;
    ASSERT_TRUE(ProcessUntil([&] {
        timeLeftShown = timeLeftShown || dialog->status->text().contains(QStringLiteral(" left"));
        return !dialog->fetching();
    }));
    EXPECT_GE(ticks, 10) << "the window waited for the network";
    EXPECT_TRUE(timeLeftShown) << "a page's progress says the time left";
    EXPECT_EQ(dialog->progress->value(), 1000);
    EXPECT_TRUE(
        dialog->status->text().startsWith(QStringLiteral("12 frames fetched: 12 beacons, 12 new")))
        << dialog->status->text().toStdString();
    {
        std::string reason;
        std::unique_ptr<Archive> archive = Archive::Open(archivePath, reason);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->frameCount(), 12);
    }

    // A page that takes long: Cancel ends the fetch well before it, keeping what came.
    server.setSlowSeconds(20);
    server.failNext({ServerFault::kNone, ServerFault::kSlowAnswer});
    dialog->startFetch();
    ASSERT_TRUE(ProcessUntil([&] { return server.requestCount() >= 5; }));
    QElapsedTimer cancelled;
    cancelled.start();
    dialog->cancelFetch();
    ASSERT_TRUE(ProcessUntil([&] { return !dialog->fetching(); }, 10));
    EXPECT_LT(cancelled.elapsed(), 5000);
    EXPECT_TRUE(dialog->status->text().contains(QStringLiteral("Cancelled")))
        << dialog->status->text().toStdString();

    // The database's refusals are said as on the command line.
    server.setKnownSatellites({25544});
    dialog->startFetch();
    ASSERT_TRUE(ProcessUntil([&] { return !dialog->fetching(); }, 10));
    EXPECT_TRUE(dialog->status->text().contains(
        QStringLiteral("does not know the NORAD ID 99999 (HTTP 404)")))
        << dialog->status->text().toStdString();
}

}  // namespace

namespace {
// The fetch window before anything is fetched: whether Fetch can be pressed, and what it says.
struct FetchReadiness {
    bool enabled;
    QString source;
};
}  // namespace

// Fetch cannot be pressed while a setting it needs is missing; the window says which, and names
// the conf.ini the program read (not just "conf.ini"). Pressed anyway, it starts nothing.
TEST_F(SatnogsWindowTest, FetchWaitsForItsSettingsAndNamesTheConfIniItReads) {
    struct Case {
        const char* name;
        bool withNorad;
        bool withToken;
        bool ready;
        QStringList says;  // parts of the source line
    };
    const QString conf =
        QDir::toNativeSeparators(QString::fromStdString(programDir.file("conf.ini")));
    const Case cases[] = {
        {"everything there", true, true, true, {"Frames of NORAD 99999 from http://127.0.0.1:"}},
        {"no NORAD_ID", false, true, false, {"NORAD_ID in " + conf}},
        {"no token", true, false, false, {"API token"}},
        {"neither", false, false, false, {"NORAD_ID in " + conf, "API token"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        state = std::make_unique<Module1>();
        std::ofstream(programDir.file("conf.ini"))
            << "ARCHIVE=" << archivePath << "\nSATNOGS_URL=" << server.url() << "\n"
            << (c.withNorad ? "NORAD_ID=99999\n" : "");
#ifndef _WIN32
        if (c.withToken) {
            setenv("PLOVANTIS_SATNOGS_TOKEN", "test-token", 1);
        } else {
            unsetenv("PLOVANTIS_SATNOGS_TOKEN");  // and the test's configuration folder has none
        }
#endif
        window().ShowFetch();
        FetchDialog* dialog = window().fetchDialog();
        ASSERT_NE(dialog, nullptr);
        const FetchReadiness seen{dialog->fetchButton->isEnabled(), dialog->source->text()};
        EXPECT_EQ(seen.enabled, c.ready) << seen.source.toStdString();
        for (const QString& part : c.says)
            EXPECT_TRUE(seen.source.contains(part)) << seen.source.toStdString();
        EXPECT_FALSE(seen.source.contains("not set")) << seen.source.toStdString();
        const int requestsBefore = server.requestCount();
        dialog->startFetch();
        EXPECT_EQ(dialog->fetching(), c.ready);
        ASSERT_TRUE(ProcessUntil([&] { return !dialog->fetching(); }));
        EXPECT_EQ(server.requestCount() > requestsBefore, c.ready)
            << dialog->status->text().toStdString();
    }
}

// "Send Now" sends the queue from the window, as --send-queue does: every waiting frame once, a
// progress bar that ends full, the counts read again; Cancel stops a send held up by the server
// at once, and what was not sent stays queued.
TEST_F(SatnogsWindowTest, SendNowSendsTheQueueWithProgressAndCanBeCancelled) {
    writeConf("");
    CaptureBuilder pass;
    for (std::uint32_t i = 0; i < 5; ++i) pass.addTime(UtcTimeText(kT1 + i)).add(NumberedBeacon(i));
    ASSERT_TRUE(pass.writeTo(captureDir.file("pass.kss")));
    window().ShowUploadQueue();
    UploadQueueDialog* dialog = window().uploadDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->sendButton->isEnabled()) << "nothing waits";
    dialogs.choose({capturePath("pass.kss")});
    dialog->queueCaptureFile();  // Yes
    ASSERT_TRUE(dialog->summary->text().contains(QStringLiteral("Waiting: 5")));
    ASSERT_TRUE(dialog->sendButton->isEnabled());

    // The first frame's answer is held up: Cancel ends the send during it.
    server.setSlowSeconds(20);
    server.failNext({ServerFault::kSlowAnswer});
    dialog->sendButton->click();
    EXPECT_TRUE(dialog->sending());
    EXPECT_EQ(dialog->closeButton->text(), QStringLiteral("Cancel"));
    ASSERT_TRUE(ProcessUntil([&] { return server.requestCount() >= 1; }));
    QElapsedTimer cancelled;
    cancelled.start();
    dialog->closeButton->click();  // Cancel
    ASSERT_TRUE(ProcessUntil([&] { return !dialog->sending(); }, 10));
    EXPECT_LT(cancelled.elapsed(), 5000);
    EXPECT_TRUE(dialog->isVisible()) << "Cancel ends the send, not the window";
    EXPECT_TRUE(dialog->sendStatus->text().contains(QStringLiteral("Cancelled")))
        << dialog->sendStatus->text().toStdString();
    // The held-up answer never came: that frame is sent again with the rest.
    EXPECT_TRUE(dialog->summary->text().contains(QStringLiteral("Waiting: 5")))
        << dialog->summary->text().toStdString();

    dialog->sendButton->click();
    ASSERT_TRUE(ProcessUntil([&] { return !dialog->sending(); }));
    EXPECT_EQ(dialog->progress->value(), 1000);
    EXPECT_EQ(dialog->sendStatus->text(), QStringLiteral("Every waiting frame was sent."));
    EXPECT_TRUE(
        dialog->summary->text().contains(QStringLiteral("Waiting: 0    Sent: 5    Rejected: 0")))
        << dialog->summary->text().toStdString();
    EXPECT_FALSE(dialog->sendButton->isEnabled());
    // The slow answer stored its frame before it was abandoned: the one way a frame goes twice.
    std::set<std::string> times;
    for (const StoredUpload& upload : server.uploads()) times.insert(upload.fields.at("timestamp"));
    EXPECT_EQ(times.size(), 5u);
    EXPECT_GE(server.uploads().size(), 5u);
}

// The upload window never breaks a command across lines, however narrow it is.
TEST_F(SatnogsWindowTest, TheUploadWindowKeepsItsCommandOnOneLine) {
    writeConf("");
    window().ShowUploadQueue();
    UploadQueueDialog* dialog = window().uploadDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->resize(200, dialog->height());
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->command->text().contains(QStringLiteral("--send-queue")));
    EXPECT_FALSE(dialog->command->wordWrap());
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->wordWrap()) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("--")))
                << "a wrapped text holds a command: " << label->text().toStdString();
        }
    }
}

// Without the upload's settings Send Now cannot be pressed, and says what is missing where.
TEST_F(SatnogsWindowTest, SendNowWaitsForTheUploadSettings) {
    std::ofstream(programDir.file("conf.ini"))
        << "ARCHIVE=" << archivePath << "\nSATNOGS_URL=" << server.url() << "\n";
    CaptureBuilder pass;
    pass.addTime(UtcTimeText(kT1)).add(NumberedBeacon(1));
    ASSERT_TRUE(pass.writeTo(captureDir.file("pass.kss")));
    window().ShowUploadQueue();
    UploadQueueDialog* dialog = window().uploadDialog();
    ASSERT_NE(dialog, nullptr);
    dialogs.choose({capturePath("pass.kss")});
    dialog->queueCaptureFile();
    ASSERT_TRUE(dialog->summary->text().contains(QStringLiteral("Waiting: 1")));
    EXPECT_FALSE(dialog->sendButton->isEnabled());
    const QString said = dialog->sendStatus->text();
    EXPECT_TRUE(said.contains(QStringLiteral("STATION, LATITUDE, LONGITUDE, NORAD_ID")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(
        QDir::toNativeSeparators(QString::fromStdString(programDir.file("conf.ini")))))
        << said.toStdString();
    dialog->sendNow();
    EXPECT_FALSE(dialog->sending());
    EXPECT_EQ(server.requestCount(), 0);
}

// A frame the server stores and then fails every time is held: Send Now goes on with the rest,
// and the window lists it with the server's answer.
TEST_F(SatnogsWindowTest, TheUploadWindowShowsHeldFramesWithTheirAnswer) {
    writeConf("");
    CaptureBuilder pass;
    for (std::uint32_t i = 0; i < 3; ++i) pass.addTime(UtcTimeText(kT1 + i)).add(NumberedBeacon(i));
    ASSERT_TRUE(pass.writeTo(captureDir.file("pass.kss")));
    server.setFramesFailingAfterStoring({SatnogsHex(NumberedBeacon(0))});
    window().ShowUploadQueue();
    UploadQueueDialog* dialog = window().uploadDialog();
    ASSERT_NE(dialog, nullptr);
    dialogs.choose({capturePath("pass.kss")});
    dialog->queueCaptureFile();
    dialog->sendButton->click();
    ASSERT_TRUE(ProcessUntil([&] { return !dialog->sending(); }));
    EXPECT_TRUE(dialog->summary->text().contains(
        QStringLiteral("Waiting: 0    Sent: 2    Rejected: 0    Held: 1")))
        << dialog->summary->text().toStdString();
    EXPECT_TRUE(dialog->sendStatus->text().contains(QStringLiteral("1 frames are held")))
        << dialog->sendStatus->text().toStdString();
    const QList<QTreeWidgetItem*> held =
        dialog->frames->findItems(QStringLiteral("held"), Qt::MatchExactly, 0);
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0]->text(1), QString::fromStdString(UtcTimeText(kT1)));
    EXPECT_TRUE(held[0]->text(3).startsWith(QStringLiteral("HTTP 500")))
        << held[0]->text(3).toStdString();
}

// A station name the database would refuse for every frame: the window says why, with the
// limit, and sends nothing.
TEST_F(SatnogsWindowTest, AStationNameTheDatabaseWouldRefuseIsSaidAndNothingSent) {
    std::ofstream(programDir.file("conf.ini"))
        << "ARCHIVE=" << archivePath
        << "\nSTATION=Station_2214-JN58td-the-name-of-46-characters!\nLATITUDE=49.73145\n"
        << "LONGITUDE=8.95564\nNORAD_ID=99999\nSATNOGS_URL=" << server.url() << "\n";
    CaptureBuilder pass;
    pass.addTime(UtcTimeText(kT1)).add(NumberedBeacon(1));
    ASSERT_TRUE(pass.writeTo(captureDir.file("pass.kss")));
    window().ShowUploadQueue();
    UploadQueueDialog* dialog = window().uploadDialog();
    ASSERT_NE(dialog, nullptr);
    dialogs.choose({capturePath("pass.kss")});
    dialog->queueCaptureFile();
    EXPECT_FALSE(dialog->sendButton->isEnabled());
    const QString said = dialog->sendStatus->text();
    EXPECT_TRUE(
        said.contains(QStringLiteral("STATION: the station's name is 46 characters long; "
                                     "the SatNOGS database takes 1 to 45 characters")))
        << said.toStdString();
    dialog->sendNow();
    EXPECT_EQ(server.requestCount(), 0);
}
