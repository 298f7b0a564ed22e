// "Open Kiss File" through the main window, offscreen: N capture files with 1000 beacons in all
// (1000 / N each, the store's size), loaded with the per-file yield, refresh, chart and hex log.
// The time must grow linearly with N: the refresh after each file and the growing hex log may
// not make later files slower than earlier ones. After the runs, the cost of one more file
// between 10 and 100 and between 100 and 1000 files is printed: linear growth keeps it level.
//
// The dialog's 2048-character bound lets about 140 of these names through, so the files are
// the window's earlier selection (List3) and the dialog is cancelled, which loads that selection
// again: the same road as a chosen selection from the dialog on.
//   QT_QPA_PLATFORM=offscreen build-bench/bench/plovantis_window_bench   (or ./dev bench)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLocale>
#include <QString>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchCaptures.h"
#include "BenchDialogs.h"
#include "Form1.h"
#include "decoding/Module1.h"
#include "support/TempDir.h"

namespace {

using namespace plovantis;

constexpr int kBeaconsInAll = kStoreSlots;

// The console output, then the cost of each added file between successive numbers of files.
class PerFileReporter final : public benchmark::ConsoleReporter {
  public:
    PerFileReporter() : benchmark::ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const double iterations = static_cast<double>(run.iterations);
            ms_[std::stoi(run.run_name.args)] = {run.real_accumulated_time / iterations * 1e3,
                                                 run.cpu_accumulated_time / iterations * 1e3};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintPerFile(std::ostream& out) const {
        out << "\nCost of one more file (1000 beacons in all), real / CPU:\n";
        for (auto it = ms_.begin(); it != ms_.end() && std::next(it) != ms_.end(); ++it) {
            const auto& [n0, t0] = *it;
            const auto& [n1, t1] = *std::next(it);
            char line[160];
            std::snprintf(line, sizeof line, "  %4d -> %4d files: %.3f / %.3f ms per file\n", n0,
                          n1, (t1.real - t0.real) / (n1 - n0), (t1.cpu - t0.cpu) / (n1 - n0));
            out << line;
        }
    }

  private:
    struct Times {
        double real;
        double cpu;
    };
    std::map<int, Times> ms_;
};

void OpenKissFilesThroughWindow(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    test::TempDir captures;
    test::TempDir programFolder;     // no conf.ini: the defaults
    std::vector<std::string> paths;  // in load order, as List3 keeps them
    for (int f = 0; f < files; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "pass-%04d.kss", f);
        const int beacons = kBeaconsInAll / files;
        if (!test::CaptureBuilder()
                 .addRaw(bench::PassCapture(beacons, f * beacons))
                 .writeTo(captures.file(name))) {
            state.SkipWithError("could not write the capture files");
            return;
        }
        paths.push_back(captures.file(name));
    }
    BenchDialogs dialogs;  // every file dialog cancelled
    const QString folder = QString::fromStdString(programFolder.path().string());

    std::int32_t stored = 0;
    for (auto _ : state) {
        // A window as the program starts it, shown, so every yield repaints.
        state.PauseTiming();
        auto m = std::make_unique<Module1>();
        auto window = std::make_unique<Form1>(*m, dialogs, folder);
        window->List3 = paths;
        window->show();
        QApplication::processEvents();
        state.ResumeTiming();

        window->OpenKissFiles();

        state.PauseTiming();
        stored = m->BeaconCount.asNumber();
        window.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBeaconsInAll);
    state.counters["stored"] = stored;
    state.counters["per file"] = benchmark::Counter(
        files, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (dialogs.messages != 0) state.SkipWithError("the load showed a message");
}
BENCHMARK(OpenKissFilesThroughWindow)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PerFileReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintPerFile(std::cout);
    benchmark::Shutdown();
    return 0;
}
