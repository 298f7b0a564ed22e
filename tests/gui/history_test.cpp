// The history window through the main window: the Archive menu, channels, ranges, passes, zoom
// and pan, the readout, limits, "Show in main window" and "Save CSV", on a source in memory.
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <atomic>
#include <cmath>
#include <deque>
#include <thread>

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

// The window reads on a thread of its own: until its answers are shown.
void Settle(HistoryWindow& w) {
    QElapsedTimer timer;
    timer.start();
    while (w.reading() && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_FALSE(w.reading()) << "the history window's reads did not end";
}

// A source that answers only once its gate is open: a slow archive, under the test's control.
class GatedSource : public HistorySource {
  public:
    GatedSource(std::unique_ptr<HistorySource> inner, std::shared_ptr<std::atomic<bool>> open)
        : inner_(std::move(inner)), open_(std::move(open)) {}
    std::optional<TimeSpan> extent() override { return wait(), inner_->extent(); }
    HistorySeries series(int channel, TimeSpan span, int pixels) override {
        return wait(), inner_->series(channel, span, pixels);
    }
    std::vector<HistoryPass> passes(TimeSpan span) override { return wait(), inner_->passes(span); }
    std::optional<ValueRange> valueRange(int channel, std::int64_t from, std::int64_t to) override {
        return wait(), inner_->valueRange(channel, from, to);
    }
    std::optional<HistoryBeacon> beacon(std::int64_t id) override {
        return wait(), inner_->beacon(id);
    }
    std::optional<HistoryPassBeacons> passOf(std::int64_t id) override {
        return wait(), inner_->passOf(id);
    }
    std::optional<std::int64_t> beaconCount(std::int64_t from, std::int64_t to) override {
        return wait(), inner_->beaconCount(from, to);
    }
    std::int64_t revision() override { return wait(), inner_->revision(); }

  private:
    void wait() const {
        while (!*open_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::unique_ptr<HistorySource> inner_;
    std::shared_ptr<std::atomic<bool>> open_;
};

// The readout with its unbreakable blanks as plain ones.
QString ReadoutText(const HistoryWindow& w) {
    return w.readout()->text().replace(QChar(QChar::Nbsp), QChar(' '));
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
            if (gated_) {
                o.source = std::move(gated_);
            } else {
                o.source = std::move(pending_);
            }
            o.problem = problem;
            o.folder = QString::fromStdString(captureDir.path().string());
            o.station = "local";
            o.archive = QString::fromStdString(captureDir.file("archive.sqlite"));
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
        Settle(*w);
        return *w;
    }
    int passRow(HistoryWindow& w, int pass) {
        QTableWidget* t = w.passesTable();
        const QString start = QString::fromStdString(UtcText(static_cast<double>(passStart(pass))));
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->item(r, 0)->text() == start && t->item(r, 3)->text().startsWith("local")) {
                return r;
            }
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
    std::unique_ptr<HistorySource> gated_;  // opened instead of pending_ when set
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
        Settle(w);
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
    Settle(w);
    ASSERT_TRUE(w.chooseChannel(20, true));
    Settle(w);
    w.choosePass(passRow(w, 1));
    Settle(w);
    EXPECT_EQ(w.chart()->graph(1 + 2)->lineStyle(), QCPGraph::lsStepLeft);  // the mean graph
    EXPECT_DOUBLE_EQ(w.chart()->yAxis->range().lower, -0.1);
    EXPECT_DOUBLE_EQ(w.chart()->yAxis->range().upper, 1.1);
}

TEST_F(HistoryTest, EverythingShowsBandsWithGapsBetweenPasses) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    w.showRange(HistoryRange::Everything);
    Settle(w);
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
    // DK3WN's reception of the spike is part of the spike's pass, not a row of its own.
    EXPECT_EQ(w.passesTable()->rowCount(), kPasses);
}

TEST_F(HistoryTest, APassZoomAndPanEachFetchTheirSpan) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    w.showRange(HistoryRange::Everything);
    Settle(w);
    const TimeSpan everything = w.span();

    w.choosePass(passRow(w, 3));
    Settle(w);
    const TimeSpan pass = w.span();
    EXPECT_LT(pass.from, static_cast<double>(passStart(3)));
    EXPECT_GT(pass.to, static_cast<double>(passStart(3) + 2 * (kPerPass - 1)));
    EXPECT_LT(pass.width(), 1200);
    EXPECT_EQ(w.chart()->series(0).kind, HistorySeries::Kind::Points);
    EXPECT_EQ(w.chart()->series(0).columns.size(), static_cast<std::size_t>(kPerPass));

    // One wheel step in around a time keeps that time at its place.
    const double at = pass.from + pass.width() * 0.25;
    w.zoomAt(at, 1);
    Settle(w);
    const TimeSpan zoomed = w.span();
    EXPECT_NEAR(zoomed.width(), pass.width() * HistoryChart::kWheelZoom, 1e-6);
    EXPECT_NEAR((at - zoomed.from) / zoomed.width(), 0.25, 1e-9);
    EXPECT_EQ(source_->fetched.back().first, zoomed);

    w.panBy(60);
    Settle(w);
    EXPECT_NEAR(w.span().from, zoomed.from + 60, 1e-6);
    EXPECT_EQ(source_->fetched.back().first, w.span());

    w.backToRange();  // double-click
    Settle(w);
    EXPECT_EQ(w.span(), everything);
    EXPECT_EQ(w.chart()->series(0).kind, HistorySeries::Kind::Bands);
}

TEST_F(HistoryTest, ReadoutShowsTimeAndValuesUnderTheCursor) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    w.chooseChannel(kSolar1Curr, true);
    Settle(w);
    w.choosePass(passRow(w, 1));
    Settle(w);
    const std::int64_t t = passStart(1) + 2 * 10;  // beacon 10 of pass 1
    w.hoverAt(static_cast<double>(t));
    const QString text = ReadoutText(w);
    EXPECT_TRUE(text.contains(QString::fromStdString(UtcText(static_cast<double>(t)))))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Battery Volt: 3.893 V")) << text.toStdString();
    EXPECT_TRUE(text.contains("Solar 1 Curr: 110 mA")) << text.toStdString();

    // Over the whole archive: the band of the column under the cursor.
    w.showRange(HistoryRange::Everything);
    Settle(w);
    w.hoverAt(static_cast<double>(passStart(kSpikePass) + 2 * kSpikeBeacon));
    EXPECT_TRUE(
        ReadoutText(w).contains(QRegularExpression("Battery Volt: [0-9.]+ to 4.5, mean [0-9.]+ V")))
        << ReadoutText(w).toStdString();
    // Hours away from any beacon there is nothing to read.
    w.hoverAt(static_cast<double>(passStart(0) + 45 * 60));
    EXPECT_TRUE(ReadoutText(w).contains("Battery Volt: -")) << ReadoutText(w).toStdString();
}

TEST_F(HistoryTest, LimitsMarkThePassesOutsideThemAndAreKept) {
    {
        HistoryWindow& w = open();
        w.chooseChannel(kBatteryVolt, true);
        Settle(w);
        w.showRange(HistoryRange::Everything);
        Settle(w);
        w.setLimits(kBatteryVolt, {3.5, 4.2});
        Settle(w);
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
        Settle(w);
        for (int p = 0; p < kPasses; ++p)
            EXPECT_EQ(w.passMarked(passRow(w, p)), p <= kSpikePass) << p;
        w.setLimits(kBatteryVolt, {3.5, 4.2});
        Settle(w);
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
    Settle(again);
    EXPECT_EQ(again.limits(kBatteryVolt), (ChannelLimits{3.5, 4.6}));
    EXPECT_FALSE(again.passMarked(passRow(again, kSpikePass)));
    again.lowerEdit()->setText("low");
    again.setLimitsButton()->click();
    Settle(again);
    ASSERT_EQ(history.messages.size(), 1);
    EXPECT_TRUE(history.messages[0].contains("lower limit does not read as a number"));
    EXPECT_EQ(again.limits(kBatteryVolt), (ChannelLimits{3.5, 4.6}));
    again.lowerEdit()->clear();
    again.upperEdit()->clear();
    again.setLimitsButton()->click();
    Settle(again);
    EXPECT_FALSE(again.limits(kBatteryVolt).any());
}

TEST_F(HistoryTest, AClickedBeaconIsShownInTheMainWindow) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    w.showRange(HistoryRange::Everything);
    Settle(w);
    w.choosePass(passRow(w, kSpikePass));
    Settle(w);
    const std::int64_t t = passStart(kSpikePass) + 2 * kSpikeBeacon;
    ASSERT_TRUE(w.clickAt(pointOf(w, t, 4.5)));
    Settle(w);
    EXPECT_EQ(w.chosenBeacon(), spikeId);
    const QString details = w.beaconDetails()->text();
    EXPECT_TRUE(details.contains(QString::fromStdString(UtcText(static_cast<double>(t)))));
    EXPECT_TRUE(details.contains("local, DK3WN")) << details.toStdString();
    EXPECT_TRUE(details.contains("/captures/pass.kss")) << details.toStdString();
    EXPECT_TRUE(w.showInMainButton()->isEnabled());

    // Far from any beacon a click chooses none.
    EXPECT_FALSE(w.clickAt(pointOf(w, t, 3.0)));
    Settle(w);
    EXPECT_FALSE(w.showInMainButton()->isEnabled());
    ASSERT_TRUE(w.clickAt(pointOf(w, t, 4.5)));
    Settle(w);

    w.showInMainButton()->click();
    Settle(w);
    Form1& main = window();
    EXPECT_EQ(state->BeaconCount.asNumber(), kPerPass);
    EXPECT_EQ(main.HScroll1->value(), kSpikeBeacon + 1);
    EXPECT_EQ(main.Text1[kBatteryVolt]->text(), "4.5");
    EXPECT_EQ(main.Label3->text().toStdString(), UtcText(static_cast<double>(t)));
    // The status names the archive and the pass, not a capture file that does not exist.
    EXPECT_EQ(main.Text4->text().toStdString(),
              captureDir.file("archive.sqlite") + ": the pass of " +
                  UtcText(static_cast<double>(passStart(kSpikePass))) + " UTC heard by local");

    main.WriteCSVFile->trigger();
    const std::string csv = captureDir.file("pass-20261213T030000Z_beacon.csv");
    EXPECT_EQ(main.Text4->text(), QString::fromStdString(csv + " has been written"));
    EXPECT_EQ(SplitCrLfLines(ReadFileBytes(csv)).size(), static_cast<std::size_t>(kPerPass + 1));
}

TEST_F(HistoryTest, ShowInMainWindowAsksBeforeEndingAReception) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    w.choosePass(passRow(w, 0));
    Settle(w);
    ASSERT_TRUE(w.clickAt(pointOf(w, passStart(0) + 20, VoltOf(0, 10))));
    Settle(w);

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
    Settle(w);
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_TRUE(dialogs.questions[0].contains("A reception is running"));
    EXPECT_TRUE(history.questions.isEmpty());
    EXPECT_TRUE(window().receiving());
    EXPECT_EQ(state->CurrentFile, fileBefore);

    dialogs.questionAnswers = {true};
    w.showInMainWindow();
    Settle(w);
    EXPECT_FALSE(window().receiving());
    EXPECT_EQ(state->BeaconCount.asNumber(), kPerPass);
    EXPECT_EQ(window().HScroll1->value(), 11);
}

TEST_F(HistoryTest, SaveCsvWritesWhatIsPlotted) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    w.chooseChannel(kSolar1Curr, true);
    Settle(w);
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
            Settle(w);
        } else {
            w.choosePass(passRow(w, 1));
            Settle(w);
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
    Settle(w);
    w.showRange(HistoryRange::Everything);
    Settle(w);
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
    EXPECT_EQ(w.passesTable()->rowCount(), kPasses + 1);
}

// A span read from bucket summaries whose edges fall between pixel columns: every column that
// holds beacons is drawn, joined to the next, with a mean that follows the data.
TEST_F(HistoryTest, ColumnsAcrossSummaryEdgesLeaveNoFalseGaps) {
    auto source = std::make_unique<MemoryHistorySource>();
    constexpr int kDays = 80;
    for (int p = 0; p < kDays * 16; ++p) {  // a pass every 90 minutes
        for (int b = 0; b < 5; ++b) {
            ChannelValues v{};
            v[kBatteryVolt] = 3.0 + 0.001 * (p / 4);  // rising slowly, in whole millivolts
            source->add(v, kStart + p * kPassEvery + 60 * b);
        }
    }
    pending_ = std::move(source);
    source_ = pending_.get();
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    // Buckets a little narrower than a column, so their edges fall between the columns'.
    const double column = w.span().width() / w.chart()->plotPixels();
    ASSERT_GT(column, 2 * 3600.0);
    source_->summaryWidths = {static_cast<std::int64_t>(column * 0.9)};
    w.showRange(HistoryRange::Everything);
    Settle(w);

    const HistorySeries& s = w.chart()->series(0);
    ASSERT_EQ(s.kind, HistorySeries::Kind::Bands);
    ASSERT_GT(s.columns.size(), 100u);
    for (std::size_t i = 1; i < s.columns.size(); ++i) {
        SCOPED_TRACE(i);
        // The next pixel column: none is left empty between passes 90 minutes apart.
        EXPECT_NEAR(s.columns[i].time - s.columns[i - 1].time, column, column * 1e-6);
        EXPECT_FALSE(s.columns[i].gapBefore);
        // No steps: the means rise as the values do, about 0.5 mV a column.
        EXPECT_LE(std::abs(s.columns[i].mean - s.columns[i - 1].mean), 0.002);
    }
}

TEST_F(HistoryTest, AColumnBreakingBothLimitsIsMarkedTwice) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    w.showRange(HistoryRange::Everything);
    Settle(w);
    // The spike's pass is 3.88 V to 3.886 V besides the spike of 4.5 V.
    w.setLimits(kBatteryVolt, {3.885, 4.2});
    Settle(w);
    const auto& columns = w.chart()->series(0).columns;
    const auto spike = std::find_if(columns.begin(), columns.end(),
                                    [](const HistoryColumn& c) { return c.max == 4.5; });
    ASSERT_NE(spike, columns.end());
    std::vector<double> marks;
    const auto outside = w.chart()->graph(4)->data();  // the channel's outside marks
    for (auto it = outside->begin(); it != outside->end(); ++it) {
        if (it->key == spike->time) marks.push_back(it->value);
    }
    std::sort(marks.begin(), marks.end());
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_DOUBLE_EQ(marks[0], spike->min);
    EXPECT_DOUBLE_EQ(marks[1], 4.5);
    // The passes list marks passes for the chosen channels only, and says so.
    EXPECT_TRUE(w.passesTable()->horizontalHeaderItem(4)->text().contains("chosen channels"));
    EXPECT_TRUE(w.passMarked(passRow(w, kSpikePass)));
}

TEST_F(HistoryTest, FromToFieldsOpenForFromToAndAreReadOnShow) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    // Under a preset range the fields are ignored, so they cannot be typed in.
    EXPECT_FALSE(w.fromEdit()->isEnabled());
    EXPECT_FALSE(w.toEdit()->isEnabled());
    EXPECT_FALSE(w.showButton()->isEnabled());

    emit w.rangeBox()->activated(static_cast<int>(HistoryRange::FromTo));
    Settle(w);
    EXPECT_TRUE(history.messages.isEmpty()) << history.messages.join('|').toStdString();
    EXPECT_TRUE(w.fromEdit()->isEnabled());
    EXPECT_TRUE(w.toEdit()->isEnabled());
    EXPECT_TRUE(w.showButton()->isEnabled());

    struct Case {
        const char* from;
        const char* to;
        bool shown;
    };
    const Case cases[] = {
        {"2026-12-13 0", "", false},
        {"2026-12-13 03:00", "2026-12-13 03:20", true},
    };
    for (const Case& c : cases) {
        history.messages.clear();
        w.fromEdit()->setText(c.from);
        w.toEdit()->setText(c.to);
        EXPECT_TRUE(history.messages.isEmpty()) << c.from;  // typing is never checked
        w.showButton()->click();
        Settle(w);
        EXPECT_EQ(history.messages.size(), c.shown ? 0 : 1) << c.from;
    }
    EXPECT_EQ(w.span(), (TimeSpan{static_cast<double>(passStart(2)),
                                  static_cast<double>(passStart(2) + 20 * 60)}));

    emit w.rangeBox()->activated(static_cast<int>(HistoryRange::Everything));
    Settle(w);
    EXPECT_FALSE(w.fromEdit()->isEnabled());
    EXPECT_FALSE(w.showButton()->isEnabled());
}

TEST_F(HistoryTest, TheReadoutOfFourChannelsNeverWidensTheWindow) {
    HistoryWindow& w = open();
    for (int c : {kBatteryVolt, kSolar1Curr, 0, 4}) w.chooseChannel(c, true);
    Settle(w);
    w.showRange(HistoryRange::Everything);
    Settle(w);
    const int width = w.width();
    w.hoverAt(static_cast<double>(passStart(kSpikePass) + 2 * kSpikeBeacon));
    ProcessFor(50);
    EXPECT_EQ(w.width(), width);
    const QString text = w.readout()->text();
    EXPECT_LE(w.readout()->minimumSizeHint().width(), w.chart()->width()) << text.toStdString();
    // Values as the grid shows them: millivolts, whole milliamperes; means one digit more.
    const QString volts = "Battery\u00a0Volt:\u00a03.88\u00a0to\u00a04.5,\u00a0mean\u00a0";
    ASSERT_TRUE(text.contains(volts)) << text.toStdString();
    const QRegularExpression mean("mean\u00a0([0-9]+)(\\.([0-9]+))?\u00a0(V|mA)");
    auto it = mean.globalMatch(text);
    int means = 0;
    while (it.hasNext()) {
        const auto m = it.next();
        EXPECT_LE(m.captured(3).size(), m.captured(4) == "V" ? 4 : 1) << text.toStdString();
        ++means;
    }
    EXPECT_EQ(means, 4) << text.toStdString();
}

TEST_F(HistoryTest, TheLegendSitsOutsideThePlot) {
    HistoryWindow& w = open();
    for (int c : {kBatteryVolt, kSolar1Curr, 0, 4}) w.chooseChannel(c, true);
    Settle(w);
    w.chart()->replot();
    EXPECT_TRUE(w.chart()->legend->visible());
    EXPECT_FALSE(w.chart()->legend->outerRect().intersects(w.chart()->axisRect()->outerRect()));
}

// With no channel chosen (the window as it opens) the empty plot still spans the chart; the
// hidden legend above it must not narrow its column.
TEST_F(HistoryTest, ThePlotSpansTheChartWithOrWithoutChannels) {
    HistoryWindow& w = open();
    w.resize(1100, 700);
    const auto spans = [&](const char* when) {
        Settle(w);
        w.chart()->replot();
        EXPECT_GT(w.chart()->axisRect()->width(), w.chart()->width() * 3 / 4)
            << when << ": " << w.chart()->axisRect()->width() << " of " << w.chart()->width();
    };
    spans("as opened");
    w.chooseChannel(kBatteryVolt, true);
    spans("one channel");
    w.chooseChannel(kBatteryVolt, false);
    spans("none again");
}

TEST_F(HistoryTest, APassHeardBySeveralStationsIsOneRow) {
    // DK3WN heard beacons 100 to 299 of pass 3 after us, and 50 more that we did not hear.
    constexpr int kPass = 3;
    for (int b = 100; b < kPerPass; ++b) {
        const std::int64_t id = kPass * kPerPass + b + 1;
        source_->addReception(id, {"DK3WN", passStart(kPass) + 2 * b + 1, "/exports/dk3wn.csv"});
    }
    for (int b = 0; b < 50; ++b) {
        ChannelValues v{};
        v[kBatteryVolt] = 3.9;
        source_->add(v, passStart(kPass) + 2 * kPerPass + 2 * b, "DK3WN", "/exports/dk3wn.csv");
    }
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    w.showRange(HistoryRange::Everything);
    Settle(w);
    QTableWidget* t = w.passesTable();
    EXPECT_EQ(t->rowCount(), kPasses);
    const int row = passRow(w, kPass);
    ASSERT_GE(row, 0);
    EXPECT_EQ(t->item(row, 3)->text(), "local, DK3WN");
    EXPECT_EQ(t->item(row, 2)->text(), QString::number(kPerPass + 50));  // each beacon once
    // The list has room for more than a handful of passes.
    EXPECT_GE(t->viewport()->height() / t->verticalHeader()->defaultSectionSize(), 6);

    // Marking a pass outside a limit moves no column.
    std::vector<int> widths;
    for (int c = 0; c < t->columnCount(); ++c) widths.push_back(t->columnWidth(c));
    w.setLimits(kBatteryVolt, {3.5, 4.2});
    Settle(w);
    ASSERT_TRUE(w.passMarked(passRow(w, kSpikePass)));
    for (int c = 0; c < t->columnCount(); ++c) EXPECT_EQ(t->columnWidth(c), widths[c]) << c;

    // A clicked beacon selects its pass in the list.
    w.choosePass(passRow(w, 1));
    Settle(w);
    t->clearSelection();
    ASSERT_TRUE(w.clickAt(pointOf(w, passStart(1) + 20, VoltOf(1, 10))));
    Settle(w);
    const QList<QTableWidgetSelectionRange> selected = t->selectedRanges();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].topRow(), passRow(w, 1));
}

TEST_F(HistoryTest, TheReadoutOverAChosenBeaconGivesItsTime) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    w.choosePass(passRow(w, kSpikePass));
    Settle(w);
    const std::int64_t t = passStart(kSpikePass) + 2 * kSpikeBeacon;
    // A few pixels beside the spike, where the cursor's own time is seconds later.
    const QPoint at = pointOf(w, t, 4.5) + QPoint(3, 0);
    ASSERT_NE(UtcText(w.chart()->timeAt(at.x())), UtcText(static_cast<double>(t)));
    ASSERT_TRUE(w.clickAt(at));
    Settle(w);
    EXPECT_EQ(w.chosenBeacon(), spikeId);
    w.hoverAtPosition(at);
    const QString readout = w.readout()->text();
    EXPECT_TRUE(readout.startsWith(
        QString::fromStdString(UtcText(static_cast<double>(t))).replace(' ', QChar(QChar::Nbsp))))
        << readout.toStdString();
    EXPECT_TRUE(readout.contains("Volt:\u00a04.5\u00a0V")) << readout.toStdString();
}

TEST_F(HistoryTest, SavePictureShowsTheTimeAxisCaption) {
    HistoryWindow& w = open();
    w.chooseChannel(kBatteryVolt, true);
    Settle(w);
    w.showRange(HistoryRange::Everything);
    Settle(w);
    EXPECT_EQ(w.chart()->caption().toStdString(), TimeAxisTitle(w.span()));
    const QString path = QString::fromStdString(captureDir.file("history.png"));
    history.saveAnswers = {path};
    w.savePicture();
    const QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    // The same picture without the caption differs: the caption is in the saved one.
    const QString caption = w.chart()->caption();
    w.chart()->setCaption(QString());
    const QImage without = w.chart()->toPixmap().toImage().convertToFormat(saved.format());
    w.chart()->setCaption(caption);
    EXPECT_EQ(saved.size(), without.size());
    EXPECT_NE(saved, without);
}

TEST_F(HistoryTest, ReadsDoNotHoldTheWindow) {
    const auto gate = std::make_shared<std::atomic<bool>>(false);
    // Open whatever happens, or the window could not end its reads.
    const std::shared_ptr<void> opened(nullptr, [gate](void*) { *gate = true; });
    gated_ = std::make_unique<GatedSource>(std::move(pending_), gate);
    window().MnuHistory->trigger();
    HistoryWindow* w = window().historyWindow();
    ASSERT_NE(w, nullptr);
    ProcessFor(50);
    // The window is there while the archive is opened and read, and says so.
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->showsChart());
    EXPECT_EQ(w->emptyMessage()->text(), "Reading the archive...");
    EXPECT_TRUE(w->reading());
    *gate = true;
    Settle(*w);
    EXPECT_TRUE(w->showsChart());
    w->chooseChannel(kBatteryVolt, true);
    Settle(*w);

    // Set limits on a slow archive: the window goes on, busy, and marks the pass once read.
    *gate = false;
    w->setLimits(kBatteryVolt, {3.5, 4.2});
    EXPECT_TRUE(w->reading());
    ProcessFor(400);
    EXPECT_EQ(w->statusLabel()->text(), "Reading the archive...");
    EXPECT_EQ(w->chart()->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(w->passMarked(passRow(*w, kSpikePass)));
    *gate = true;
    Settle(*w);
    EXPECT_TRUE(w->passMarked(passRow(*w, kSpikePass)));
    EXPECT_NE(w->statusLabel()->text(), "Reading the archive...");
    EXPECT_NE(w->chart()->cursor().shape(), Qt::BusyCursor);
}

}  // namespace
