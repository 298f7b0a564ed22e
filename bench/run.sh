#!/bin/sh
# Runs every benchmark of a build configured with -DPLOVANTIS_BENCH=ON (Release), then times
# plovantis-decode --all on a 64 MiB capture as a whole process. ./dev bench builds and calls it.
#   bench/run.sh <build folder> [Google Benchmark flags, e.g. --benchmark_filter=Kiss]
# The command timed:  plovantis-decode --all -o OUT.csv CAPTURE.kss  (CAPTURE written by
# bench-capture CAPTURE.kss 64), best of three runs, standard output discarded.
set -eu

BUILD=$(cd "${1:?usage: bench/run.sh <build folder> [benchmark flags]}" && pwd)
shift

"$BUILD/bench/plovantis_bench" "$@"

# The whole process: start-up, reading, decoding every beacon, writing the CSV.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/plovantis-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
capture="$tmp/mixed-64mib.kss"
"$BUILD/bench/bench-capture" "$capture" 64
megabytes=64
echo
echo "plovantis-decode --all -o OUT.csv <64 MiB capture>, best of 3:"
best=""
for run in 1 2 3; do
    start=$(date +%s%N)
    "$BUILD/cli/plovantis-decode" --all -o "$tmp/out.csv" "$capture" >/dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    echo "  run $run: $ms ms"
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
rows=$(( $(wc -l <"$tmp/out.csv") - 1 ))
csvbytes=$(wc -c <"$tmp/out.csv")
awk -v ms="$best" -v mib="$megabytes" -v rows="$rows" -v csv="$csvbytes" 'BEGIN {
    printf "plovantis-decode --all: %d ms for %d MiB (%.0f MiB/s), %d beacons, CSV %.1f MiB\n",
        ms, mib, mib * 1000 / (ms > 0 ? ms : 1), rows, csv / 1048576 }'
rm -f "$tmp/out.csv" "$capture"

if [ -x "$BUILD/bench/plovantis_window_bench" ]; then
    echo
    QT_QPA_PLATFORM=offscreen "$BUILD/bench/plovantis_window_bench" "$@"
fi
