// The decoding core's speed: split + un-escape against memcpy of the same buffer (a capture with
// many escapes, in and out of the caches, and a plain pass), one beacon's
// decoding, a 64 MiB capture read from a file, and the CSV text of a full store.
//   build-bench/bench/plovantis_bench [--benchmark_filter=...]   (or ./dev bench)

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "BenchCaptures.h"
#include "RatioReporter.h"
#include "decoding/CoreListener.h"
#include "decoding/Decoder.h"
#include "decoding/Module1.h"
#include "input/KissReader.h"
#include "output/Exports.h"
#include "support/Frames.h"
#include "support/TempDir.h"

namespace {

using namespace plovantis;

constexpr std::int64_t kSmall = std::int64_t{1} << 20;   // stays in the caches
constexpr std::int64_t kLarge = std::int64_t{64} << 20;  // goes to memory
// The second argument of the split benchmarks: which capture.
constexpr std::int64_t kManyEscapes = 0;  // bench::MixedCapture, one byte in twenty a FESC
constexpr std::int64_t kPlainPass = 1;    // bench::PassCaptureOfSize, one in a hundred

// The capture of the benchmark's arguments (size, kind), built once.
const test::Bytes& CaptureOf(const benchmark::State& state) {
    static std::map<std::pair<std::int64_t, std::int64_t>, test::Bytes> captures;
    const std::pair<std::int64_t, std::int64_t> key{state.range(0), state.range(1)};
    auto it = captures.find(key);
    if (it == captures.end()) {
        const auto bytes = static_cast<std::size_t>(key.first);
        it = captures
                 .emplace(key, key.second == kPlainPass ? bench::PassCaptureOfSize(bytes)
                                                        : bench::MixedCapture(bytes))
                 .first;
    }
    return it->second;
}

// Both sizes of the capture with many escapes, and the small plain pass for comparison.
void SplitArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bytes", "plain"});
    b->Args({kSmall, kManyEscapes})->Args({kLarge, kManyEscapes})->Args({kSmall, kPlainPass});
}

void SetCaptureCounters(benchmark::State& state, const test::Bytes& capture, std::size_t frames) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(capture.size()));
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["escapes%"] = 100 * bench::EscapeShare(capture);
}

// The baseline: the cheapest pass over the same bytes that writes them somewhere.
void Memcpy(benchmark::State& state) {
    const test::Bytes& capture = CaptureOf(state);
    std::vector<std::uint8_t> copy(capture.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), capture.data(), capture.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    SetCaptureCounters(state, capture, 0);
}
BENCHMARK(Memcpy)->Apply(SplitArguments);

// The reader's path: split at FEND and un-escape every frame, the content fed in 1 MiB chunks as
// ReadKissFile feeds it.
void KissSplitUnescape(benchmark::State& state) {
    const test::Bytes& capture = CaptureOf(state);
    std::size_t frames = 0;
    KissFrameReader reader(
        [&](std::span<const std::uint8_t> frame, std::uint64_t) {
            benchmark::DoNotOptimize(frame.data());
            ++frames;
        },
        kFrameBufferSize);
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    for (auto _ : state) {
        frames = 0;
        for (std::size_t at = 0; at < capture.size(); at += kChunk) {
            reader.feed(std::span(capture).subspan(at, std::min(kChunk, capture.size() - at)));
        }
        reader.finish();
    }
    SetCaptureCounters(state, capture, frames);
}
BENCHMARK(KissSplitUnescape)->Apply(SplitArguments);

// One beacon in FrameBytes to a slot of the store and a hex-log line.
void DecodeBeaconPerBeacon(benchmark::State& state) {
    auto m = std::make_unique<Module1>();
    std::mt19937 rng(7);
    test::PlaceFrame(*m, test::MakeBeaconFrame(test::RandomChannelValues(rng)));
    NullListener listener;
    StartLoad(*m);
    for (auto _ : state) {
        // Decode into the store, never into a full one (that only counts the beacon).
        if (m->BeaconCount.asNumber() == kStoreSlots) m->BeaconCount.set(0);
        DecodeBeacon(*m, listener);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeBeaconPerBeacon);

// A 64 MiB capture file read whole and handled frame by frame, as one file of a load.
void ReadKissFile64MiB(benchmark::State& state) {
    struct CaptureFile {
        test::TempDir dir;
        std::string path = dir.file("mixed-64mib.kss");
        bool written = bench::WriteMixedCapture(path, 64);
    };
    static const CaptureFile file;  // written once, removed at exit
    if (!file.written) {
        state.SkipWithError("could not write the capture file");
        return;
    }
    auto m = std::make_unique<Module1>();
    NullListener listener;
    for (auto _ : state) {
        StartLoad(*m);
        ReadKissFile(*m, file.path, listener);
    }
    state.SetBytesProcessed(state.iterations() * kLarge);
    state.counters["stored"] = m->BeaconCount.asNumber();
    state.counters["not stored"] = m->DroppedBeaconCount;
    state.counters["extended"] = m->ExtendedBeaconCount;
}
BENCHMARK(ReadKissFile64MiB)->Unit(benchmark::kMillisecond);

// The CSV export's text for a full store (and a tenth of it, to show the growth).
void BuildCsvOfBeacons(benchmark::State& state) {
    const auto beacons = static_cast<std::int32_t>(state.range(0));
    BeaconStore store;
    std::mt19937 rng(11);
    for (int r = 1; r <= beacons; ++r) {
        BeaconRecord& beacon = *store.slot(r);
        beacon.Time = "2026-12-12 20:00:00";
        beacon.Value = test::RandomChannelValues(rng);
    }
    const ChannelTexts captions = ChannelCaptions();
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string csv = BuildCsv(store, beacons, captions, '.');
        benchmark::DoNotOptimize(csv.data());
        size = csv.size();
    }
    state.SetItemsProcessed(state.iterations() * beacons);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BuildCsvOfBeacons)->Arg(100)->Arg(kStoreSlots)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The reader's path against the target; the two-step reading is shown for comparison.
    plovantis::bench::RatioReporter reporter({"KissSplitUnescape"}, "Memcpy", 0.25);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout << "\nThroughput against memcpy of the same capture:\n";
    reporter.PrintRatios(std::cout);
    benchmark::Shutdown();
    return 0;
}
