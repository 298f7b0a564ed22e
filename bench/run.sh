#!/bin/sh
# Runs every benchmark of a build configured with -DPLOVANTIS_BENCH=ON (Release), then times
# plovantis-decode --all on a 64 MiB capture as a whole process, then the program-level targets,
# a SatNOGS export of a million lines against the same frames as a capture, and the peak memory
# of every path. ./dev bench builds and calls it.
#   bench/run.sh <build folder> [Google Benchmark flags, e.g. --benchmark_filter=Kiss]
# The command timed:  plovantis-decode --all -o OUT.csv CAPTURE.kss  (CAPTURE written by
# bench-capture CAPTURE.kss 64), best of three runs, standard output discarded.
set -eu

BUILD=$(cd "${1:?usage: bench/run.sh <build folder> [benchmark flags]}" && pwd)
shift

# A live frame from the socket to its CSV line, with and without the archive (target: within
# 1 ms at the 95th percentile with it).
live_latency() {
    [ -x "$BUILD/bench/bench-live-latency" ] || return 0
    echo
    echo "Live reception, a beacon from the socket to its CSV line (300 beacons a run, 3 runs each, in alternation):"
    "$BUILD/bench/bench-live-latency" "$BUILD/cli/plovantis-decode" 300 3
}

# PLOVANTIS_BENCH_ONLY=influx runs the InfluxDB target alone (the year takes several minutes).
if [ "${PLOVANTIS_BENCH_ONLY:-}" = influx ]; then
    "$(dirname "$0")/influx.sh" "$BUILD"
    exit 0
fi

# PLOVANTIS_BENCH_ONLY=archive runs the archive's targets alone (they take a few minutes).
if [ "${PLOVANTIS_BENCH_ONLY:-}" = archive ]; then
    "$(dirname "$0")/archive.sh" "$BUILD"
    live_latency
    exit 0
fi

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

# The program-level targets, each a ratio of two commands timed side by side in this run (best
# of five, in alternation: each round runs every command once, so a slow spell of a shared
# machine falls on all of them) on a pass of 400 000 beacons and 400 000 time frames (46 MB).
echo
echo "Targets on a pass of 400 000 beacons (best of 5, in alternation):"
pass="$tmp/pass.kss"
"$BUILD/bench/bench-capture" "$pass" pass 400000
# keep_best NAME COMMAND...: runs COMMAND once; its wall time in ms replaces $NAME when lower.
# The output of the run before is written to disk first, so no run pays for another's.
keep_best() {
    name=$1
    shift
    sync
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    eval "best=\${$name:-}"
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then eval "$name=$ms"; fi
}
# peak LABEL COMMAND...: the maximum resident set of COMMAND (GNU time), in MiB.
peak() {
    label=$1
    shift
    kb=$(/usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -n 1)
    echo "  $label: $((kb / 1024)) MiB"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }'; }
minimal_split=""
default_mode=""
minimal_csv=""
all_mode=""
for round in 1 2 3 4 5; do
    keep_best minimal_split "$BUILD/bench/bench-minimal" split "$pass"
    keep_best default_mode "$BUILD/cli/plovantis-decode" -o "$tmp/default.csv" "$pass"
    keep_best minimal_csv "$BUILD/bench/bench-minimal" csv "$pass" "$tmp/minimal.csv"
    keep_best all_mode "$BUILD/cli/plovantis-decode" --all -o "$tmp/all.csv" "$pass"
done
if ! cmp -s "$tmp/minimal.csv" "$tmp/all.csv"; then
    echo "  the minimal CSV program and --all wrote different bytes" >&2
    exit 1
fi
echo "  default mode $default_mode ms / minimal read+split+un-escape $minimal_split ms = $(ratio "$default_mode" "$minimal_split") (target <= 3)"
echo "  --all $all_mode ms / minimal complete CSV program $minimal_csv ms = $(ratio "$all_mode" "$minimal_csv") (target <= 1.6)"
if [ -x "$BUILD/bench/bench-window-load" ]; then
    window_ms=""
    for run in 1 2 3 4 5; do
        ms=$(QT_QPA_PLATFORM=offscreen "$BUILD/bench/bench-window-load" "$pass" 2>/dev/null |
            sed -n 's/^window load: \([0-9]*\) ms.*/\1/p')
        if [ -z "$window_ms" ] || [ "$ms" -lt "$window_ms" ]; then window_ms=$ms; fi
    done
    echo "  window load $window_ms ms / default mode $default_mode ms = $(ratio "$window_ms" "$default_mode") (target <= 2)"
fi
rm -f "$tmp"/*.csv

# A SatNOGS export against the same frames as a KISS capture with a time frame before each:
# 1 000 000 lines (about 220 MB) and 1 000 000 frames, plovantis-decode --all on each, timed in
# alternation (best of 5). Target: the export in at most twice the capture's time. Both must
# write the same CSV bytes.
echo
echo "SatNOGS export against the same frames as a capture, plovantis-decode --all (best of 5, in alternation):"
export_csv="$tmp/export.csv"
frames_kss="$tmp/frames.kss"
"$BUILD/bench/bench-capture" "$export_csv" satnogs 1000000 "$frames_kss"
# Wall time, and the processor time (user + system) beside it: on a shared machine the wall
# time also holds the waits for a core, the processor time only the program's own work.
kiss_ms=""
export_ms=""
kiss_cpu=""
export_cpu=""
for run in 1 2 3 4 5; do
    for kind in kiss export; do
        input=$frames_kss
        [ "$kind" = export ] && input=$export_csv
        sync
        /usr/bin/time -f "%e %U %S" -o "$tmp/time" \
            "$BUILD/cli/plovantis-decode" --all -o "$tmp/$kind-out.csv" "$input" >/dev/null
        ms=$(awk '{ printf "%d", $1 * 1000 }' "$tmp/time")
        cpu=$(awk '{ printf "%d", ($2 + $3) * 1000 }' "$tmp/time")
        if [ "$kind" = kiss ]; then
            if [ -z "$kiss_ms" ] || [ "$ms" -lt "$kiss_ms" ]; then kiss_ms=$ms; fi
            if [ -z "$kiss_cpu" ] || [ "$cpu" -lt "$kiss_cpu" ]; then kiss_cpu=$cpu; fi
        else
            if [ -z "$export_ms" ] || [ "$ms" -lt "$export_ms" ]; then export_ms=$ms; fi
            if [ -z "$export_cpu" ] || [ "$cpu" -lt "$export_cpu" ]; then export_cpu=$cpu; fi
        fi
    done
done
if ! cmp -s "$tmp/kiss-out.csv" "$tmp/export-out.csv"; then
    echo "  the export and the capture gave different CSV files" >&2
    exit 1
fi
awk -v e="$(wc -c <"$export_csv")" -v k="$(wc -c <"$frames_kss")" \
    -v rows="$(( $(wc -l <"$tmp/kiss-out.csv") - 1 ))" 'BEGIN {
    printf "  export %.0f MB, capture %.0f MB, %d beacons in the CSV (the same bytes from both)\n",
        e / 1e6, k / 1e6, rows }'
echo "  export $export_ms ms / capture $kiss_ms ms = $(ratio "$export_ms" "$kiss_ms") (target <= 2)"
echo "  processor time: export $export_cpu ms / capture $kiss_cpu ms = $(ratio "$export_cpu" "$kiss_cpu")"
peak "export, --all" "$BUILD/cli/plovantis-decode" --all -o "$tmp/out.csv" "$export_csv"
peak "export, default mode" "$BUILD/cli/plovantis-decode" -o "$tmp/out.csv" "$export_csv"
rm -f "$tmp"/*.csv "$frames_kss"

# Peak memory (maximum resident set, GNU time) of each path on the pass and on 1 GiB files
# without a single FEND: zeros, and 0xDB (FESC) throughout. Set PLOVANTIS_BENCH_GIB=0 to skip
# the GiB files (they take 2 GiB of disk space while they exist).
echo
echo "Peak memory (maximum resident set):"
inputs="$pass"
if [ "${PLOVANTIS_BENCH_GIB:-1}" != 0 ]; then
    "$BUILD/bench/bench-capture" "$tmp/zeros.kss" fill 1024 0
    "$BUILD/bench/bench-capture" "$tmp/fesc.kss" fill 1024 219
    inputs="$inputs $tmp/zeros.kss $tmp/fesc.kss"
fi
for input in $inputs; do
    name=$(basename "$input")
    peak "$name, default mode" "$BUILD/cli/plovantis-decode" -o "$tmp/out.csv" "$input"
    peak "$name, --all" "$BUILD/cli/plovantis-decode" --all -o "$tmp/out.csv" "$input"
    if [ -x "$BUILD/bench/bench-window-load" ]; then
        peak "$name, window" env QT_QPA_PLATFORM=offscreen "$BUILD/bench/bench-window-load" "$input"
    fi
    rm -f "$tmp/out.csv"
done
rm -f "$tmp"/*.kss

"$(dirname "$0")/archive.sh" "$BUILD"
live_latency
"$(dirname "$0")/influx.sh" "$BUILD"

if [ -x "$BUILD/bench/plovantis_window_bench" ]; then
    echo
    QT_QPA_PLATFORM=offscreen "$BUILD/bench/plovantis_window_bench" "$@"
fi
