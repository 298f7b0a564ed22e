#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each for <seconds> on a
# copy of its committed seed corpus, so fuzz/corpus/ never grows. Fails on any crash, leak,
# sanitizer report, timeout or out-of-memory.
#   fuzz/run.sh <root> <seconds> [target ...]      (./dev fuzz [seconds] runs all of them)
# Environment: PLOVANTIS_FUZZ_BUILD_DIR (default <root>/build-fuzz), CXX_FUZZ (default clang++).
set -eu

ROOT=$(cd "${1:?usage: fuzz/run.sh <root> <seconds> [target ...]}" && pwd)
SECONDS_EACH="${2:-60}"
shift
[ $# -gt 0 ] && shift
TARGETS="${*:-kiss_fuzz satnogs_fuzz conf_ini_fuzz paths_fuzz}"
BUILD="${PLOVANTIS_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
JOBS=$(nproc 2>/dev/null || echo 2)

cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target $TARGETS

# Larger captures reach the long-frame paths (past the 513-byte buffer, past 32767 bytes);
# the texts need no more than libFuzzer's default.
max_len() {
    case "$1" in
        kiss_fuzz) echo 70000 ;;
        satnogs_fuzz) echo 16384 ;;  # past the kept 512 bytes of a frame, and the 4 KiB spill
        *) echo 4096 ;;
    esac
}

failed=""
for target in $TARGETS; do
    work="$BUILD/work/$target"
    artifacts="$BUILD/artifacts/$target"
    rm -rf "$work"
    mkdir -p "$work" "$artifacts"
    cp "$ROOT/fuzz/corpus/$target/"* "$work/"
    echo "== $target: ${SECONDS_EACH}s"
    if "$BUILD/$target" -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$target")" \
        -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" >"$BUILD/$target.log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$BUILD/$target.log" || true
    else
        echo "$target FAILED; log: $BUILD/$target.log; inputs:" >&2
        ls "$artifacts" >&2
        tail -n 40 "$BUILD/$target.log" >&2
        failed="$failed $target"
    fi
done

if [ -n "$failed" ]; then
    echo "fuzz: findings in:$failed" >&2
    exit 1
fi
echo "fuzz: no findings"
