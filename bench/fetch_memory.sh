#!/bin/sh
# A fetch's peak memory against the number of frames the database sends: satnogs-test-server
# --generate N serves N made-up beacons (two a second back from 2026-12-12, 10 000 a page,
# without holding them; not throttled, and the fetch does not pace itself), plovantis-decode
# --fetch-satnogs archives them into an empty archive, and /usr/bin/time says the peak resident
# size. Flat means about the same at every N.
#   bench/fetch_memory.sh <build folder> [N ...]        (default: 1000000 10000000)
set -eu
BUILD=$(cd "${1:?usage: bench/fetch_memory.sh <build folder> [N ...]}" && pwd)
shift
[ $# -gt 0 ] || set -- 1000000 10000000
decode="$BUILD/cli/plovantis-decode"
server="$BUILD/tools/satnogs-test-server"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/plovantis-fetch-bench.XXXXXX")
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT INT TERM
port=$((20000 + $$ % 20000))
mkdir -p "$tmp/config/plovantis"
printf 'NORAD_ID=99999\nSATNOGS_URL=http://127.0.0.1:%s\nSATNOGS_FETCH_INTERVAL=0\n' "$port" >"$tmp/config/plovantis/conf.ini"
export XDG_CONFIG_HOME="$tmp/config" PLOVANTIS_SATNOGS_TOKEN=test-token
echo "A fetch's peak memory (10 000 frames a page):"
for n in "$@"; do
    "$server" --port "$port" --generate "$n" --page-size 10000 --no-throttle >/dev/null 2>&1 &
    pid=$!
    sleep 1
    archive="$tmp/fetch-$n.sqlite"
    out=$(/usr/bin/time -f "%M %e" "$decode" --archive "$archive" --fetch-satnogs \
        --from "2026-01-01 00:00:00" --to "2026-12-12 00:00:00" 2>&1 >/dev/null | tail -n 1)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    frames=$(sqlite3 "$archive" "SELECT count(*) FROM frames" 2>/dev/null || echo "?")
    echo "$out" | awk -v n="$n" -v f="$frames" \
        '{ printf "  %d frames sent, %s archived: peak %.0f MiB, %.0f s\n", n, f, $1 / 1024, $2 }'
    rm -f "$archive" "$archive-wal" "$archive-shm"
done
