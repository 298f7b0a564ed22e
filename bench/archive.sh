#!/bin/sh
# The archive's targets on a station's year (tools/make-year: 2 920 000 beacons with their time
# frames, 336 MB), each a ratio to plovantis-decode --all on the same capture, timed side by side
# in this run: best of 3, in alternation, each after the output of the one before is on disk.
# Then the archive's size at a slower spacing (a beacon every 8 s, 400 000 in runs of 600 with
# 50-minute gaps, 46 MB), where the summaries weigh more against the frames. Sizes count the
# -wal beside the archive as the import leaves it.
# The captures are generated once and kept in the build folder (bench-data/).
#   bench/archive.sh <build folder>
set -eu
BUILD=$(cd "${1:?usage: bench/archive.sh <build folder>}" && pwd)
decode="$BUILD/cli/plovantis-decode"
data="$BUILD/bench-data"
mkdir -p "$data"
year="$data/year.kss"
[ -f "$year" ] || "$BUILD/tools/make-year" "$year" >/dev/null
slow="$data/slow.kss"
[ -f "$slow" ] ||
    "$BUILD/tools/make-year" "$slow" --interval 8 --per-pass 600 --gap 3000 --beacons 400000 >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/plovantis-archive-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
archive="$tmp/year.sqlite"

# time_best NAME COMMAND...: wall time in ms; NAME keeps the lowest.
time_best() {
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }'; }
fresh() { rm -f "$archive" "$archive-wal" "$archive-shm"; }
# The archive and its -wal together, in bytes.
archive_bytes() { cat "$1" "$1-wal" 2>/dev/null | wc -c; }

echo
echo "Archive targets on a station's year ($(wc -c <"$year" | awk '{ printf "%.0f MB", $1 / 1e6 }'), best of 3, in alternation:"
all="" import="" reimport="" export=""
for round in 1 2 3; do
    time_best all "$decode" --all -o "$tmp/all.csv" "$year"
    rm -f "$tmp/all.csv"
    fresh
    time_best import "$decode" --archive "$archive" --import "$year"
    time_best reimport "$decode" --archive "$archive" --import "$year"
    time_best export "$decode" --archive "$archive" --export -o "$tmp/export.csv"
    rm -f "$tmp/export.csv"
done
"$decode" --all -o "$tmp/all.csv" "$year" >/dev/null
"$decode" --archive "$archive" --export -o "$tmp/export.csv" >/dev/null 2>&1
if ! cmp -s "$tmp/all.csv" "$tmp/export.csv"; then
    echo "  the export and --all wrote different bytes" >&2
    exit 1
fi
rm -f "$tmp"/*.csv
echo "  import into an empty archive, the history's summaries kept, $import ms / --all $all ms = $(ratio "$import" "$all") (target <= 3.5)"
echo "  import again (every frame known) $reimport ms / --all $all ms = $(ratio "$reimport" "$all") (target <= 1.5)"
echo "  export of the year $export ms / --all $all ms = $(ratio "$export" "$all") (target <= 1.5)"
# The size as the last import left it, -wal included.
size=$(archive_bytes "$archive")
echo "  archive with its -wal $(awk -v s="$size" 'BEGIN { printf "%.0f MB", s / 1e6 }') / capture = $(ratio "$size" "$(wc -c <"$year")") (target <= 1.5)"
kb=$(/usr/bin/time -f "%M" "$decode" --archive "$archive" --export -o "$tmp/export.csv" 2>&1 >/dev/null | tail -n 1)
echo "  peak memory, export: $((kb / 1024)) MiB (target <= 100 MB)"
rm -f "$tmp/export.csv"
# The history window on this archive (Archive > History... as the operator opens it), offscreen.
history="$BUILD/bench/plovantis_history_bench"
if [ -x "$history" ]; then
    echo
    echo "The history window on this archive of the year, medians of 10 (real time):"
    PLOVANTIS_HISTORY_ARCHIVE="$archive" QT_QPA_PLATFORM=offscreen "$history" 2>/dev/null |
        sed -n '/^Medians/,$p'
    kb=$(PLOVANTIS_HISTORY_ARCHIVE="$archive" QT_QPA_PLATFORM=offscreen /usr/bin/time -f "%M" \
        "$history" --benchmark_filter='BM_HistoryYear/4' 2>&1 >/dev/null | tail -n 1)
    echo "  peak memory, the history window with four channels over the year: $((kb / 1024)) MiB (target <= 100 MB)"
fi
fresh
kb=$(/usr/bin/time -f "%M" "$decode" --archive "$archive" --import "$year" 2>&1 >/dev/null | tail -n 1)
echo "  peak memory, import: $((kb / 1024)) MiB (target <= 100 MB)"

# The slower spacing: the archive's size, and its import against --all on the same capture.
echo
echo "A beacon every 8 s ($(wc -c <"$slow" | awk '{ printf "%.0f MB", $1 / 1e6 }'), best of 3, in alternation:"
all="" import=""
for round in 1 2 3; do
    time_best all "$decode" --all -o "$tmp/all.csv" "$slow"
    rm -f "$tmp/all.csv"
    fresh
    time_best import "$decode" --archive "$archive" --import "$slow"
done
echo "  import into an empty archive $import ms / --all $all ms = $(ratio "$import" "$all") (target <= 3.5)"
size=$(archive_bytes "$archive")
# The summaries' own pages (SQLite's dbstat table), read after the size.
summaries=$(sqlite3 "$archive" "SELECT sum(pgsize) FROM dbstat WHERE name = 'summaries'" 2>/dev/null || echo 0)
echo "  archive with its -wal $(awk -v s="$size" 'BEGIN { printf "%.0f MB", s / 1e6 }') / capture = $(ratio "$size" "$(wc -c <"$slow")") (target <= 1.5), of which the summaries $(awk -v s="$summaries" 'BEGIN { printf "%.1f MB", s / 1e6 }')"
fresh
