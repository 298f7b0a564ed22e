// The latency of a live frame from the socket to its CSV line, through the whole program:
// plovantis-decode receives from a local KISS TCP port, with and without --archive, in
// alternation. For each beacon the clock starts when its bytes are handed to the socket and
// stops when the CSV file has grown by its line (the file polled without pause).
//   bench-live-latency <plovantis-decode> [frames per run] [rounds]
// Prints the median and the 95th percentile of each, and their ratio.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Frames.h"
#include "support/LocalKissServer.h"
#include "support/TempDir.h"

namespace {

using namespace plovantis;
using namespace plovantis::test;
using Clock = std::chrono::steady_clock;

long long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One reception of `frames` distinct beacons, each sent after the last one's line appeared and
// a short pause; the latencies in microseconds, or none when the program failed.
std::vector<double> Run(const std::string& decode, const std::string& folder, bool archive,
                        int frames, int round) {
    const std::string name =
        folder + "/" + (archive ? "with-" : "without-") + std::to_string(round);
    const std::string capture = name + ".kss";
    const std::string csv = name + "_beacon.csv";
    LocalKissServer modem;
    ChildProcess child;
    std::vector<std::string> argv{decode, "--kiss-tcp", "127.0.0.1:" + std::to_string(modem.port()),
                                  "--capture", capture};
    if (archive) {
        argv.push_back("--archive");
        argv.push_back(folder + "/archive.sqlite");  // one archive, growing over the rounds
    }
    if (!child.start(argv, name + ".out", name + ".err") || !modem.accept(10)) return {};
    if (!WaitUntil(10, [&] { return FileSize(csv) > 0; })) return {};

    std::mt19937 rng(static_cast<unsigned>(round * 2 + (archive ? 1 : 0)));
    std::vector<double> latencies;
    for (int k = 0; k < frames; ++k) {
        // Each beacon differs, so the archive stores every one (its costliest path).
        const Bytes beacon = MakeBeaconFrame(RandomChannelValues(rng));
        CaptureBuilder chunk;
        chunk.add(beacon);
        const long long before = FileSize(csv);
        const auto start = Clock::now();
        if (!modem.send(chunk.bytes())) return {};
        while (FileSize(csv) <= before) {
            if (Clock::now() - start > std::chrono::seconds(10)) return {};
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.signal(SIGTERM);
    child.wait(20);
    return latencies;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-live-latency <plovantis-decode> [frames] [rounds]\n");
        return 2;
    }
    const std::string decode = argv[1];
    const int frames = argc > 2 ? std::max(10, std::atoi(argv[2])) : 300;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    TempDir folder;
    std::vector<double> without;
    std::vector<double> with;
    for (int round = 0; round < rounds; ++round) {
        for (const bool archive : {false, true}) {
            const std::vector<double> got =
                Run(decode, folder.path().string(), archive, frames, round);
            if (got.empty()) {
                std::fprintf(stderr, "the live reception %s the archive did not run\n",
                             archive ? "with" : "without");
                return 1;
            }
            (archive ? with : without)
                .insert((archive ? with : without).end(), got.begin(), got.end());
        }
    }
    const double p50Without = Percentile(without, 0.5) / 1000;
    const double p95Without = Percentile(without, 0.95) / 1000;
    const double p50With = Percentile(with, 0.5) / 1000;
    const double p95With = Percentile(with, 0.95) / 1000;
    std::printf("  without the archive: median %.3f ms, 95th percentile %.3f ms (%zu beacons)\n",
                p50Without, p95Without, without.size());
    std::printf("  with the archive:    median %.3f ms, 95th percentile %.3f ms (%zu beacons)\n",
                p50With, p95With, with.size());
    std::printf("  95th percentile with / without = %.2f (target: with the archive <= 1 ms)\n",
                p95With / (p95Without > 0 ? p95Without : 1));
    return 0;
}
