// The history window over a station's year, offscreen, each interaction from the operator's
// action until the window shows its answer (the reads run on the window's reading thread; the
// step ends when the picture and the passes list are done): opening the window on four
// channels with a limit, one and four channels drawn over the whole year, "Show" of a from/to
// range, "Set limits" (the passes list's marks), choosing a pass in the list, and zoom and pan
// steps with four channels from spans of a year, a month, a week and a day; each against
// QCustomPlot drawing the same number of points straight from memory in the same run. The
// processor time is the whole process's (both threads).
// With PLOVANTIS_HISTORY_ARCHIVE naming an archive (bench/archive.sh imports make-year's year
// into one) the window reads that archive, as Archive > History... does; without it, a year of
// the same shape (2 920 000 beacons: passes of 500 beacons 1.2 s apart every 90 minutes) held
// in memory, which measures the window's part alone.
//   PLOVANTIS_HISTORY_ARCHIVE=year.sqlite build/bench/plovantis_history_bench
// At the end: the process's peak memory (run it with --benchmark_filter=BM_HistoryYear/4 for the
// window's alone: the yardstick's 2.9 million points take memory of their own).

#include <benchmark/benchmark.h>
#include <qcustomplot.h>
#include <sys/resource.h>

#include <QApplication>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveHistory.h"
#include "archive/HistorySource.h"
#include "archive/HistoryTime.h"
#include "history/HistoryChart.h"
#include "history/HistoryDialogs.h"
#include "history/HistoryWindow.h"

namespace {

using namespace plovantis;

constexpr std::int64_t kYearStart = 1767225600;  // 2026-01-01 00:00:00
constexpr int kPasses = 5840;
constexpr int kPerPass = 500;
constexpr std::size_t kBeacons = std::size_t{kPasses} * kPerPass;
const std::array<int, 4> kChannels = {34, 3, 0, 4};  // V, mA, V, mA: two axes

class YearSource final : public HistorySource {
  public:
    YearSource() {
        times_.reserve(kBeacons);
        for (auto& v : values_) v.reserve(kBeacons);
        for (int p = 0; p < kPasses; ++p) {
            const std::int64_t start = kYearStart + std::int64_t{p} * 5400;
            for (int b = 0; b < kPerPass; ++b) {
                times_.push_back(start + b * 6 / 5);
                const double day = p / 16.0;
                values_[0].push_back(static_cast<float>(8.1 - day * 0.0005 + 0.01 * (b % 7)));
                values_[1].push_back(static_cast<float>(300 + 250 * std::sin(b / 40.0)));
                values_[2].push_back(static_cast<float>(4 + std::sin(day / 58)));
                values_[3].push_back(static_cast<float>(200 + 100 * std::cos(b / 30.0)));
            }
            passes_.push_back({start, start + (kPerPass - 1) * 6 / 5, kPerPass, "local"});
        }
    }
    std::optional<TimeSpan> extent() override {
        return TimeSpan{static_cast<double>(times_.front()), static_cast<double>(times_.back())};
    }
    HistorySeries series(int channel, TimeSpan span, int pixels) override {
        const auto at = std::find(kChannels.begin(), kChannels.end(), channel);
        ColumnReducer reducer(span, pixels);
        if (at == kChannels.end()) return reducer.finish();
        const auto& v = values_[static_cast<std::size_t>(at - kChannels.begin())];
        auto i = static_cast<std::size_t>(
            std::lower_bound(times_.begin(), times_.end(), static_cast<std::int64_t>(span.from)) -
            times_.begin());
        for (; i < times_.size() && static_cast<double>(times_[i]) <= span.to; ++i) {
            reducer.add(times_[i], v[i], static_cast<std::int64_t>(i) + 1);
        }
        return reducer.finish();
    }
    std::vector<HistoryPass> passes(TimeSpan span) override {
        std::vector<HistoryPass> out;
        for (const HistoryPass& p : passes_) {
            if (p.end >= span.from && p.start <= span.to) out.push_back(p);
        }
        return out;
    }
    std::optional<ValueRange> valueRange(int channel, std::int64_t from, std::int64_t to) override {
        const auto at = std::find(kChannels.begin(), kChannels.end(), channel);
        if (at == kChannels.end()) return std::nullopt;
        const auto& v = values_[static_cast<std::size_t>(at - kChannels.begin())];
        std::optional<ValueRange> r;
        auto i = static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), from) -
                                          times_.begin());
        for (; i < times_.size() && times_[i] <= to; ++i) {
            if (!r) r = ValueRange{v[i], v[i]};
            r->min = std::min<double>(r->min, v[i]);
            r->max = std::max<double>(r->max, v[i]);
        }
        return r;
    }
    std::optional<HistoryBeacon> beacon(std::int64_t) override { return std::nullopt; }
    std::optional<HistoryPassBeacons> passOf(std::int64_t) override { return std::nullopt; }
    std::int64_t revision() override { return 1; }

  private:
    std::vector<std::int64_t> times_;
    std::array<std::vector<float>, 4> values_;
    std::vector<HistoryPass> passes_;
};

class SilentDialogs final : public HistoryDialogs {
  public:
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&) override { return {}; }
    void message(QWidget*, const QString&, const QString&, MessageIcon) override {}
};

// Hands every call to a source that outlives it: the year in memory, made once.
class SharedSource final : public HistorySource {
  public:
    explicit SharedSource(HistorySource& inner) : inner_(inner) {}
    std::optional<TimeSpan> extent() override { return inner_.extent(); }
    HistorySeries series(int channel, TimeSpan span, int pixels) override {
        return inner_.series(channel, span, pixels);
    }
    std::vector<HistoryPass> passes(TimeSpan span) override { return inner_.passes(span); }
    std::optional<ValueRange> valueRange(int channel, std::int64_t from, std::int64_t to) override {
        return inner_.valueRange(channel, from, to);
    }
    std::optional<HistoryBeacon> beacon(std::int64_t id) override { return inner_.beacon(id); }
    std::optional<HistoryPassBeacons> passOf(std::int64_t id) override { return inner_.passOf(id); }
    std::int64_t revision() override { return inner_.revision(); }

  private:
    HistorySource& inner_;
};

SilentDialogs dialogs;

// The window's source as Archive > History... opens it: the archive's, opened on the window's
// reading thread; or the year in memory.
HistoryWindow::SourceOpener Opener() {
    if (const char* archive = std::getenv("PLOVANTIS_HISTORY_ARCHIVE")) {
        const std::string path = archive;
        return [path](std::string& problem) -> std::unique_ptr<HistorySource> {
            auto source = ArchiveHistory::Open(path, problem);
            if (!source) {
                std::fprintf(stderr, "%s\n", problem.c_str());
                std::exit(1);
            }
            return source;
        };
    }
    static YearSource year;
    return [](std::string&) -> std::unique_ptr<HistorySource> {
        return std::make_unique<SharedSource>(year);
    };
}

// Until the window's reads are done and their answers shown.
void Settle(HistoryWindow& w) {
    while (w.reading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
}

HistoryWindow* NewWindow() {
    auto* w = new HistoryWindow(Opener(), dialogs, {}, QString(), "local");
    w->resize(1280, 800);
    w->show();
    QApplication::processEvents();
    Settle(*w);
    return w;
}

HistoryWindow& Window() {
    static HistoryWindow* window = NewWindow();
    return *window;
}

void ClearChannels(HistoryWindow& w) {
    for (int c : w.chosenChannels()) w.chooseChannel(c, false);
}

// From choosing the channels to the finished picture of the whole year.
void BM_HistoryYear(benchmark::State& state) {
    HistoryWindow& w = Window();
    const auto channels = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ClearChannels(w);
        w.showRange(HistoryRange::Everything);
        Settle(w);
        state.ResumeTiming();
        for (std::size_t i = 0; i < channels; ++i) w.chooseChannel(kChannels[i], true);
        Settle(w);
        w.chart()->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.counters["columns"] = static_cast<double>(w.chart()->series(0).columns.size());
}
BENCHMARK(BM_HistoryYear)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Four channels over a span of state.range(0) days in the middle of the year (365: all of
// it), as the window shows them before the step.
HistoryWindow& FourChannelsOver(std::int64_t days) {
    HistoryWindow& w = Window();
    ClearChannels(w);
    for (int c : kChannels) w.chooseChannel(c, true);
    w.showRange(HistoryRange::Everything);
    Settle(w);
    const TimeSpan year = w.span();
    if (days < 365) {
        const double middle = (year.from + year.to) / 2;
        const double half = static_cast<double>(days) * 86400 / 2;
        w.showSpan({middle - half, middle + half});
    }
    Settle(w);
    w.chart()->replot(QCustomPlot::rpImmediateRefresh);
    return w;
}

// One wheel step, in and out in turn: fetched again at the new span and drawn.
void BM_HistoryZoomStep(benchmark::State& state) {
    HistoryWindow& w = FourChannelsOver(state.range(0));
    const TimeSpan start = w.span();
    const double middle = (start.from + start.to) / 2;
    int step = 1;
    for (auto _ : state) {
        w.zoomAt(middle, step);
        Settle(w);
        w.chart()->replot(QCustomPlot::rpImmediateRefresh);
        step = -step;
    }
}
BENCHMARK(BM_HistoryZoomStep)
    ->Arg(365)
    ->Arg(30)
    ->Arg(7)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// One drag of a tenth of the span, right and left in turn.
void BM_HistoryPanStep(benchmark::State& state) {
    HistoryWindow& w = FourChannelsOver(state.range(0));
    double by = w.span().width() / 10;
    for (auto _ : state) {
        w.panBy(by);
        Settle(w);
        w.chart()->replot(QCustomPlot::rpImmediateRefresh);
        by = -by;
    }
}
BENCHMARK(BM_HistoryPanStep)
    ->Arg(365)
    ->Arg(30)
    ->Arg(7)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Opening the window (Archive > History...) as it was left: four channels over the year, a limit
// on one of them, until the picture is drawn and the passes list is filled and marked.
void BM_HistoryOpen(benchmark::State& state) {
    QSettings settings;
    QVariantList channels;
    for (int c : kChannels) channels.append(c);
    for (auto _ : state) {
        state.PauseTiming();
        settings.setValue(QStringLiteral("history/channels"), channels);
        settings.setValue(QStringLiteral("history/range"),
                          static_cast<int>(HistoryRange::Everything));
        settings.beginWriteArray(QStringLiteral("history/limits"));
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("channel"), kChannels[0]);
        settings.setValue(QStringLiteral("upper"), 8.1);
        settings.endArray();
        settings.sync();
        state.ResumeTiming();
        HistoryWindow* w = NewWindow();
        w->chart()->replot(QCustomPlot::rpImmediateRefresh);
        state.PauseTiming();
        state.counters["passes"] = w->passesTable()->rowCount();
        delete w;
        state.ResumeTiming();
    }
    settings.remove(QStringLiteral("history"));
}
BENCHMARK(BM_HistoryOpen)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);

// "Show" of a from/to range of 30 days, two ranges in turn: the chart and the passes list.
void BM_HistoryShowFromTo(benchmark::State& state) {
    HistoryWindow& w = FourChannelsOver(365);
    const TimeSpan year = w.span();
    const double middle = (year.from + year.to) / 2;
    int turn = 0;
    for (auto _ : state) {
        const double from = middle + (turn++ % 2) * 40 * 86400.0;
        w.showFromTo(QString::fromStdString(UtcText(from)),
                     QString::fromStdString(UtcText(from + 30 * 86400.0)));
        Settle(w);
        w.chart()->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.counters["passes"] = w.passesTable()->rowCount();
}
BENCHMARK(BM_HistoryShowFromTo)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// "Set limits" over the whole year: two limits in turn, until the chart's marks are drawn and
// every pass of the year is marked or not in the passes list.
void BM_HistorySetLimits(benchmark::State& state) {
    HistoryWindow& w = FourChannelsOver(365);
    int turn = 0;
    for (auto _ : state) {
        w.setLimits(kChannels[0], {std::nullopt, turn++ % 2 ? 8.05 : 7.95});
        Settle(w);
        w.chart()->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.counters["passes"] = w.passesTable()->rowCount();
    w.setLimits(kChannels[0], {});
    Settle(w);
}
BENCHMARK(BM_HistorySetLimits)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Choosing a pass in the list of the year: its span read from the beacons and drawn.
void BM_HistoryChoosePass(benchmark::State& state) {
    HistoryWindow& w = FourChannelsOver(365);
    int row = 0;
    for (auto _ : state) {
        w.choosePass(row);
        row = (row + 997) % std::max(1, w.passesTable()->rowCount());
        Settle(w);
        w.chart()->replot(QCustomPlot::rpImmediateRefresh);
    }
}
BENCHMARK(BM_HistoryChoosePass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The yardstick: QCustomPlot drawing every beacon of the year of one channel from memory.
void BM_QCustomPlotFromMemory(benchmark::State& state) {
    static QCustomPlot* plot = [] {
        auto* p = new QCustomPlot;
        p->resize(1280, 800);
        QVector<double> keys(static_cast<qsizetype>(kBeacons)), values(keys.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            keys[i] = static_cast<double>(kYearStart) + static_cast<double>(i) * 10.8;
            values[i] = std::sin(static_cast<double>(i) / 40.0);
        }
        p->addGraph()->setData(keys, values, true);
        p->rescaleAxes();
        p->show();
        QApplication::processEvents();
        return p;
    }();
    for (auto _ : state) plot->replot(QCustomPlot::rpImmediateRefresh);
}
BENCHMARK(BM_QCustomPlotFromMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The console output, then each median as a multiple of the yardstick's median.
class MedianRatios final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const std::string name =
                    run.run_name.function_name +
                    (run.run_name.args.empty() ? std::string() : "/" + run.run_name.args);
                medians_[name] = run.GetAdjustedRealTime();
                cpuMedians_[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        const auto base = medians_.find("BM_QCustomPlotFromMemory");
        if (base == medians_.end() || base->second <= 0) return;
        // Real time is what the operator waits; the processor time (the process's, both the
        // window's and its reading thread's) shows the work alone on a machine whose cores are
        // shared.
        const double cpuBase = cpuMedians_.at(base->first);
        std::printf(
            "\nMedians as multiples of QCustomPlot drawing %zu points from memory "
            "(%.1f ms real, %.1f ms processor):\n",
            kBeacons, base->second, cpuBase);
        for (const auto& [name, ms] : medians_) {
            if (name == base->first) continue;
            const double cpu = cpuMedians_.at(name);
            std::printf("  %-28s %8.1f ms  %5.2fx   processor %7.1f ms  %5.2fx\n", name.c_str(), ms,
                        ms / base->second, cpu, cpuBase > 0 ? cpu / cpuBase : 0.0);
        }
    }

  private:
    std::map<std::string, double> medians_;
    std::map<std::string, double> cpuMedians_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("plovantis-bench"));
    QSettings().clear();
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=10";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("Peak memory (maximum resident set) of this run: %ld MiB\n",
                usage.ru_maxrss / 1024);
    QSettings().clear();
    benchmark::Shutdown();
    return 0;
}
