// The history window through the main window: the Archive menu, channels, ranges, passes, zoom
// and pan, the readout, limits, "Show in main window" and "Save CSV", on a source in memory.
#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <cmath>
#include <deque>

#include "WindowFixture.h"
#include "archive/HistoryTime.h"
#include "history/HistoryChart.h"
#include "history/HistoryDialogs.h"
#include "history/HistoryWindow.h"
#include "support/Frames.h"
#include "support/LocalKissServer.h"
#include "support/MemoryHistorySource.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr int kBatteryVolt = 34;
constexpr int kSolar1Curr = 3;
constexpr std::int64_t kStart = 1797120000;  // 2026-12-13 00:00:00
constexpr std::int64_t kPassEvery = 90 * 60;
constexpr int kPasses = 5;
constexpr int kPerPass = 300;  // one every 2 s: 10 minutes
constexpr int kSpikePass = 2;
constexpr int kSpikeBeacon = 150;

class FakeHistoryDialogs : public HistoryDialogs {
  public:
    bool ask(QWidget*, const QString& text, const QString&) override {
        questions << text;
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    QString chooseSaveFile(QWidget*, const QString& proposal, const QString&) override {
        proposals << proposal;
        if (saveAnswers.empty()) return {};
        const QString a = saveAnswers.front();
        saveAnswers.pop_front();
        return a;
    }
    void message(QWidget*, const QString& text, const QString&, MessageIcon) override {
        messages << text;
    }
    QStringList questions, proposals, messages;
    std::deque<bool> answers;
    std::deque<QString> saveAnswers;
};

void ProcessFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double VoltOf(int pass, int beacon) {
    if (pass == kSpikePass && beacon == kSpikeBeacon) return 4.5;
    return 3.9 + 0.001 * (beacon % 7) - 0.01 * pass;
}

class HistoryTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        QSettings().clear();
        auto source = std::make_unique<MemoryHistorySource>();
        for (int p = 0; p < kPasses; ++p) {
            for (int b = 0; b < kPerPass; ++b) {
                ChannelValues v{};
                v[kBatteryVolt] = VoltOf(p, b);
                v[kSolar1Curr] = 100 + b;
                v[20] = b % 2;  // Heater 1 ON
                const std::int64_t id = source->add(v, passStart(p) + 2 * b);
                if (p == kSpikePass && b == kSpikeBeacon) spikeId = id;
            }
        }
        // Another station heard the spike a second later.
        source->addReception(
            spikeId, {"DK3WN", passStart(kSpikePass) + 2 * kSpikeBeacon + 1, "/exports/dk3wn.csv"});
        source_ = source.get();
        pending_ = std::move(source);
        window().setHistoryDialogs(history);
        window().setHistorySourceFactory([this] {
            HistoryOpening o;
            o.source = std::move(pending_);
            o.problem = problem;
            o.folder = QString::fromStdString(captureDir.path().string());
            o.station = "local";
            return o;
        });
    }
    void TearDown() override { QSettings().clear(); }

    static std::int64_t passStart(int p) { return kStart + p * kPassEvery; }
    HistoryWindow& open() {
        window().MnuHistory->trigger();
        HistoryWindow* w = window().historyWindow();
        EXPECT_NE(w, nullptr);
        ProcessFor(50);  // shown and laid out: the chart draws again at its real width
        return *w;
    }
    int passRow(HistoryWindow& w, int pass) {
        QTableWidget* t = w.passesTable();
        const QString start = QString::fromStdString(UtcText(static_cast<double>(passStart(pass))));
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->item(r, 0)->text() == start && t->item(r, 3)->text() == "local") return r;
        }
        return -1;
    }
    QPoint pointOf(HistoryWindow& w, std::int64_t time, double value) {
        HistoryChart* c = w.chart();
        return QPoint(static_cast<int>(std::lround(c->xOf(static_cast<double>(time)))),
                      static_cast<int>(std::lround(c->yAxis->coordToPixel(value))));
    }

    FakeHistoryDialogs history;
    MemoryHistorySource* source_ = nullptr;
    std::unique_ptr<MemoryHistorySource> pending_;
    QString problem;
    std::int64_t spikeId = 0;
};

TEST_F(HistoryTest, ArchiveMenuOpensOneHistoryWindow) {
    Form1& main = window();
    const QList<QAction*> menus = main.menuBar()->actions();
    ASSERT_FALSE(menus.isEmpty());
    EXPECT_EQ(menus.back()->text(), "&Archive");
    EXPECT_EQ(main.MnuArchive->actions().front()->text(), "&History...");

    HistoryWindow& w = open();
    EXPECT_TRUE(w.windowTitle().startsWith("History"));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.showsChart());
    main.MnuHistory->trigger();  // a second click: the same window
    EXPECT_EQ(main.historyWindow(), &w);

    // The list: every channel but the two "reserved" ones, with units; the filter narrows it.
    QListWidget* list = w.channelList();
    EXPECT_EQ(list->count(), kChannelCount - 2);
    EXPECT_TRUE(list->findItems("reserved", Qt::MatchContains).isEmpty());
    EXPECT_EQ(list->findItems("Battery Volt (V)", Qt::MatchExactly).size(), 1);
    w.filterBox()->setText("battery t");
    int visible = 0;
    for (int r = 0; r < list->count(); ++r) visible += list->item(r)->isHidden() ? 0 : 1;
    EXPECT_EQ(visible, 4);  // Battery Temp 1 to 4
}

TEST_F(HistoryTest, WithoutAnArchiveOrBeaconsTheWindowSaysSo) {
    struct Case {
        const char* name;
        bool noSource;
        const char* expected;
    };
    const Case cases[] = {
        {"archiving off", true, "Archiving is off"},
        {"an archive without beacons", false, "holds no beacons yet"},
    };
    for (const Case& c : cases) {
        form.reset();
        SetUp();
        if (c.noSource) {
            pending_.reset();
            problem = "Archiving is off (conf.ini ARCHIVE=NO).";
        } else {
            pending_ = std::make_unique<MemoryHistorySource>();
        }
        HistoryWindow& w = open();
        EXPECT_FALSE(w.showsChart()) << c.name;
        EXPECT_TRUE(w.emptyMessage()->text().contains(c.expected)) << c.name;
    }
}

TEST_F(HistoryTest, ChannelsTakeAtMostFourAndTwoUnits) {
    HistoryWindow& w = open();
    struct Step {
        int channel;
        bool accepted;
        const char* message;  // part of the refusal
    };
    const Step steps[] = {
        {kBatteryVolt, true, nullptr},
        {kSolar1Curr, true, nullptr},
        {0, true, nullptr},             // Solar 1 Volt: V again
        {20, false, "two value axes"},  // Heater 1 ON: no unit, a third one
        {4, true, nullptr},             // Solar 2 Curr: mA again
        {1, false, "At most 4"},
    };
    for (const Step& s : steps) {
        history.messages.clear();
        EXPECT_EQ(w.chooseChannel(s.channel, true), s.accepted) << s.channel;
        if (s.message) {
            ASSERT_EQ(history.messages.size(), 1) << s.channel;
            EXPECT_TRUE(history.messages[0].contains(s.message)) << s.channel;
        }
    }
    EXPECT_EQ(w.chosenChannels(), (std::vector<int>{kBatteryVolt, kSolar1Curr, 0, 4}));
    EXPECT_EQ(w.chart()->yAxis->label(), "V");
    EXPECT_EQ(w.chart()->yAxis2->label(), "mA");
    EXPECT_TRUE(w.chart()->yAxis2->visible());
    EXPECT_EQ(w.chart()->legend->itemCount(), 4);

    // A flag channel alone draws as steps between 0 and 1.
    for (int c : {kBatteryVolt, kSolar1Curr, 0, 4}) w.chooseChannel(c, false);
    ASSERT_TRUE(w.chooseChannel(20, true));
    w.choosePass(passRow(w, 1));
    EXPECT_EQ(w.chart()->graph(1 + 2)->lineStyle(), QCPGraph::lsStepLeft);  // the mean graph
    EXPECT_DOUBLE_EQ(w.chart()->yAxis->range().lower, -0.1);
    EXPECT_DOUBLE_EQ(w.chart()->yAxis->range().upper, 1.1);
}

TEST_F(HistoryTest, EverythingShowsBandsWithGapsBetweenPasses) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    w.showRange(HistoryRange::Everything);
    const HistorySeries& s = w.chart()->series(0);
    ASSERT_EQ(s.kind, HistorySeries::Kind::Bands);
    EXPECT_EQ(source_->fetched.back().second, w.chart()->plotPixels());
    int gaps = 0;
    double highest = 0;
    for (const HistoryColumn& c : s.columns) {
        gaps += c.gapBefore ? 1 : 0;
        highest = std::max(highest, c.max);
    }
    EXPECT_EQ(gaps, kPasses - 1);
    EXPECT_DOUBLE_EQ(highest, 4.5);  // the one spike among 1500 beacons
    // The drawn line is broken (a NaN) at every gap.
    int breaks = 0;
    for (auto it = w.chart()->graph(3)->data()->begin(); it != w.chart()->graph(3)->data()->end();
         ++it) {
        breaks += std::isnan(it->value) ? 1 : 0;
    }
    EXPECT_EQ(breaks, kPasses - 1);
    EXPECT_EQ(w.passesTable()->rowCount(), kPasses + 1);  // and DK3WN's one beacon
}

TEST_F(HistoryTest, APassZoomAndPanEachFetchTheirSpan) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    w.showRange(HistoryRange::Everything);
    const TimeSpan everything = w.span();

    w.choosePass(passRow(w, 3));
    const TimeSpan pass = w.span();
    EXPECT_LT(pass.from, static_cast<double>(passStart(3)));
    EXPECT_GT(pass.to, static_cast<double>(passStart(3) + 2 * (kPerPass - 1)));
    EXPECT_LT(pass.width(), 1200);
    EXPECT_EQ(w.chart()->series(0).kind, HistorySeries::Kind::Points);
    EXPECT_EQ(w.chart()->series(0).columns.size(), static_cast<std::size_t>(kPerPass));

    // One wheel step in around a time keeps that time at its place.
    const double at = pass.from + pass.width() * 0.25;
    w.zoomAt(at, 1);
    const TimeSpan zoomed = w.span();
    EXPECT_NEAR(zoomed.width(), pass.width() * HistoryChart::kWheelZoom, 1e-6);
    EXPECT_NEAR((at - zoomed.from) / zoomed.width(), 0.25, 1e-9);
    EXPECT_EQ(source_->fetched.back().first, zoomed);

    w.panBy(60);
    EXPECT_NEAR(w.span().from, zoomed.from + 60, 1e-6);
    EXPECT_EQ(source_->fetched.back().first, w.span());

    w.backToRange();  // double-click
    EXPECT_EQ(w.span(), everything);
    EXPECT_EQ(w.chart()->series(0).kind, HistorySeries::Kind::Bands);
}

TEST_F(HistoryTest, ReadoutShowsTimeAndValuesUnderTheCursor) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    w.chooseChannel(kSolar1Curr, true);
    w.choosePass(passRow(w, 1));
    const std::int64_t t = passStart(1) + 2 * 10;  // beacon 10 of pass 1
    w.hoverAt(static_cast<double>(t));
    const QString text = w.readout()->text();
    EXPECT_TRUE(text.contains(QString::fromStdString(UtcText(static_cast<double>(t)))))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Battery Volt: 3.893 V")) << text.toStdString();
    EXPECT_TRUE(text.contains("Solar 1 Curr: 110 mA")) << text.toStdString();

    // Over the whole archive: the band of the column under the cursor.
    w.showRange(HistoryRange::Everything);
    w.hoverAt(static_cast<double>(passStart(kSpikePass) + 2 * kSpikeBeacon));
    EXPECT_TRUE(w.readout()->text().contains(
        QRegularExpression("Battery Volt: [0-9.]+ to 4.5, mean [0-9.]+ V")))
        << w.readout()->text().toStdString();
    // Hours away from any beacon there is nothing to read.
    w.hoverAt(static_cast<double>(passStart(0) + 45 * 60));
    EXPECT_TRUE(w.readout()->text().contains("Battery Volt: -"))
        << w.readout()->text().toStdString();
}

TEST_F(HistoryTest, LimitsMarkThePassesOutsideThemAndAreKept) {
    {
        HistoryWindow& w = open();
        w.chooseChannel(kBatteryVolt, true);
        w.showRange(HistoryRange::Everything);
        w.setLimits(kBatteryVolt, {3.5, 4.2});
        for (int p = 0; p < kPasses; ++p) {
            EXPECT_EQ(w.passMarked(passRow(w, p)), p == kSpikePass) << p;
        }
        EXPECT_TRUE(
            w.passesTable()->item(passRow(w, kSpikePass), 4)->text().contains("Battery Volt"));
        // The limits are dashed lines; the spike is a red mark.
        EXPECT_EQ(w.chart()->graph(5)->data()->size(), 2);
        EXPECT_EQ(w.chart()->graph(5)->pen().style(), Qt::DashLine);
        EXPECT_EQ(w.chart()->graph(4)->data()->size(), 1);  // one column outside

        // A limit that every pass crosses marks them all; none marks none.
        w.setLimits(kBatteryVolt, {std::nullopt, 3.88});
        for (int p = 0; p < kPasses; ++p)
            EXPECT_EQ(w.passMarked(passRow(w, p)), p <= kSpikePass) << p;
        w.setLimits(kBatteryVolt, {3.5, 4.2});
        w.close();
    }
    // Kept with QSettings: the next window has the channel and its limits again.
    pending_ = std::make_unique<MemoryHistorySource>(*source_);
    delete window().historyWindow();
    source_ = pending_.get();
    HistoryWindow& again = open();
    EXPECT_EQ(again.chosenChannels(), std::vector<int>{kBatteryVolt});
    EXPECT_EQ(again.limits(kBatteryVolt), (ChannelLimits{3.5, 4.2}));
    EXPECT_TRUE(again.passMarked(passRow(again, kSpikePass)));

    // Typed into the fields of the current channel; a text that is no number is refused.
    again.channelList()->setCurrentItem(
        again.channelList()->findItems("Battery Volt (V)", Qt::MatchExactly)[0]);
    EXPECT_EQ(again.lowerEdit()->text(), "3.5");
    EXPECT_EQ(again.upperEdit()->text(), "4.2");
    again.upperEdit()->setText("4.6");
    again.setLimitsButton()->click();
    EXPECT_EQ(again.limits(kBatteryVolt), (ChannelLimits{3.5, 4.6}));
    EXPECT_FALSE(again.passMarked(passRow(again, kSpikePass)));
    again.lowerEdit()->setText("low");
    again.setLimitsButton()->click();
    ASSERT_EQ(history.messages.size(), 1);
    EXPECT_TRUE(history.messages[0].contains("lower limit does not read as a number"));
    EXPECT_EQ(again.limits(kBatteryVolt), (ChannelLimits{3.5, 4.6}));
    again.lowerEdit()->clear();
    again.upperEdit()->clear();
    again.setLimitsButton()->click();
    EXPECT_FALSE(again.limits(kBatteryVolt).any());
}

TEST_F(HistoryTest, AClickedBeaconIsShownInTheMainWindow) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    w.showRange(HistoryRange::Everything);
    w.choosePass(passRow(w, kSpikePass));
    const std::int64_t t = passStart(kSpikePass) + 2 * kSpikeBeacon;
    ASSERT_TRUE(w.clickAt(pointOf(w, t, 4.5)));
    EXPECT_EQ(w.chosenBeacon(), spikeId);
    const QString details = w.beaconDetails()->text();
    EXPECT_TRUE(details.contains(QString::fromStdString(UtcText(static_cast<double>(t)))));
    EXPECT_TRUE(details.contains("local, DK3WN")) << details.toStdString();
    EXPECT_TRUE(details.contains("/captures/pass.kss")) << details.toStdString();
    EXPECT_TRUE(w.showInMainButton()->isEnabled());

    // Far from any beacon a click chooses none.
    EXPECT_FALSE(w.clickAt(pointOf(w, t, 3.0)));
    EXPECT_FALSE(w.showInMainButton()->isEnabled());
    ASSERT_TRUE(w.clickAt(pointOf(w, t, 4.5)));

    w.showInMainButton()->click();
    Form1& main = window();
    EXPECT_EQ(state->BeaconCount.asNumber(), kPerPass);
    EXPECT_EQ(main.HScroll1->value(), kSpikeBeacon + 1);
    EXPECT_EQ(main.Text1[kBatteryVolt]->text(), "4.5");
    EXPECT_EQ(main.Label3->text().toStdString(), UtcText(static_cast<double>(t)));

    main.WriteCSVFile->trigger();
    const std::string csv = captureDir.file("pass-20261213T030000Z_beacon.csv");
    EXPECT_EQ(main.Text4->text(), QString::fromStdString(csv + " has been written"));
    EXPECT_EQ(SplitCrLfLines(ReadFileBytes(csv)).size(), static_cast<std::size_t>(kPerPass + 1));
}

TEST_F(HistoryTest, ShowInMainWindowAsksBeforeEndingAReception) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    w.choosePass(passRow(w, 0));
    ASSERT_TRUE(w.clickAt(pointOf(w, passStart(0) + 20, VoltOf(0, 10))));

    LocalKissServer modem;
    ReceptionSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = modem.port();
    settings.capturePath = capturePath("live.kss");
    dialogs.receptionAnswers.push_back(settings);
    window().MnuReceive->trigger();
    ASSERT_TRUE(window().receiving());
    const std::string fileBefore = state->CurrentFile;

    dialogs.questions.clear();
    dialogs.questionAnswers = {false};
    w.showInMainWindow();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_TRUE(dialogs.questions[0].contains("A reception is running"));
    EXPECT_TRUE(history.questions.isEmpty());
    EXPECT_TRUE(window().receiving());
    EXPECT_EQ(state->CurrentFile, fileBefore);

    dialogs.questionAnswers = {true};
    w.showInMainWindow();
    EXPECT_FALSE(window().receiving());
    EXPECT_EQ(state->BeaconCount.asNumber(), kPerPass);
    EXPECT_EQ(window().HScroll1->value(), 11);
}

TEST_F(HistoryTest, SaveCsvWritesWhatIsPlotted) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    w.chooseChannel(kSolar1Curr, true);
    struct Case {
        const char* name;
        bool wholeArchive;
        const char* header;
    };
    const Case cases[] = {
        {"bands", true,
         "time;Battery Volt (V) min;Battery Volt (V) mean;Battery Volt (V) max;"
         "Solar 1 Curr (mA) min;Solar 1 Curr (mA) mean;Solar 1 Curr (mA) max"},
        {"points", false, "time;Battery Volt (V);Solar 1 Curr (mA)"},
    };
    for (const Case& c : cases) {
        if (c.wholeArchive) {
            w.showRange(HistoryRange::Everything);
        } else {
            w.choosePass(passRow(w, 1));
        }
        const QString path = QString::fromStdString(captureDir.file(std::string(c.name) + ".csv"));
        history.saveAnswers = {path};
        w.saveCsv();
        EXPECT_TRUE(history.proposals.back().endsWith(".csv")) << c.name;
        EXPECT_EQ(w.statusLabel()->text(), path + " has been written") << c.name;
        const auto lines = SplitCrLfLines(ReadFileBytes(path.toStdString()));
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines[0], c.header) << c.name;
        EXPECT_EQ(lines.size(), w.chart()->series(0).columns.size() + 1) << c.name;
    }
    // The points: beacon 0 of pass 1 as the first row.
    const auto lines = SplitCrLfLines(ReadFileBytes(captureDir.file("points.csv")));
    EXPECT_EQ(lines[1], UtcText(static_cast<double>(passStart(1))) + ";3.89;100");

    // A folder in the way: the message says where and why, and the status claims nothing.
    history.saveAnswers = {QString::fromStdString(captureDir.path().string())};
    w.statusLabel()->clear();
    w.saveCsv();
    ASSERT_EQ(history.messages.size(), 1);
    EXPECT_TRUE(history.messages[0].contains("could not be written"));
    EXPECT_TRUE(w.statusLabel()->text().isEmpty());
}

TEST_F(HistoryTest, ALiveReceptionExtendsTheChart) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    w.showRange(HistoryRange::Everything);
    const int draws = w.drawCount();
    w.followNewBeacons();  // nothing new: nothing drawn
    EXPECT_EQ(w.drawCount(), draws);

    ChannelValues v{};
    v[kBatteryVolt] = 3.7;
    const std::int64_t later = passStart(kPasses) + 5;
    source_->add(v, later);
    ProcessFor(700);  // the window looks twice a second
    EXPECT_GT(w.drawCount(), draws);
    EXPECT_GT(w.span().to, static_cast<double>(later));
    EXPECT_EQ(w.passesTable()->rowCount(), kPasses + 2);
}

}  // namespace
