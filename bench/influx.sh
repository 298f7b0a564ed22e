#!/bin/sh
# The InfluxDB target: plovantis-decode --send-influx of a station's year (tools/make-year,
# 2 920 000 beacons) into a local InfluxDB (Debian's influxd, started here on free ports with its
# data in a temporary folder), as a ratio to InfluxDB's own import (influx -import) of the same
# points: the line-protocol file we send, made once by bench-influx-lines from a copy of the
# archive. Each into a database of its own on the same server, ours first; target <= 1.5 (the
# server, not our client, is the limit). PLOVANTIS_INFLUX_BEACONS=N times the first N beacons of
# the year instead (a smaller scale where the year takes too long).
#   bench/influx.sh <build folder>
set -eu
BUILD=$(cd "${1:?usage: bench/influx.sh <build folder>}" && pwd)
decode="$BUILD/cli/plovantis-decode"
lines="$BUILD/bench/bench-influx-lines"
command -v influxd >/dev/null && command -v influx >/dev/null || {
    echo "InfluxDB target skipped: influxd and influx are not installed (./dev deps)"
    exit 0
}
beacons=${PLOVANTIS_INFLUX_BEACONS:-}
data="$BUILD/bench-data"
mkdir -p "$data"
if [ -n "$beacons" ]; then
    year="$data/year-$beacons.kss"
    [ -f "$year" ] || "$BUILD/tools/make-year" "$year" --beacons "$beacons" >/dev/null
else
    year="$data/year.kss"
    [ -f "$year" ] || "$BUILD/tools/make-year" "$year" >/dev/null
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/plovantis-influx-bench.XXXXXX")
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

# Two free ports on 127.0.0.1 (HTTP and the RPC service).
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
http=$(free_port)
rpc=$(free_port)
cat >"$tmp/influxdb.conf" <<CONF
reporting-disabled = true
bind-address = "127.0.0.1:$rpc"
[meta]
  dir = "$tmp/meta"
[data]
  dir = "$tmp/data"
  wal-dir = "$tmp/wal"
  query-log-enabled = false
[http]
  bind-address = "127.0.0.1:$http"
  log-enabled = false
[monitor]
  store-enabled = false
[continuous_queries]
  enabled = false
CONF
influxd -config "$tmp/influxdb.conf" >"$tmp/influxd.log" 2>&1 &
pid=$!
url="http://127.0.0.1:$http"
for _ in $(seq 100); do
    curl -s -o /dev/null "$url/ping" && break
    sleep 0.2
done
influx -host 127.0.0.1 -port "$http" -execute 'CREATE DATABASE ours' >/dev/null

archive="$tmp/year.sqlite"
"$decode" --archive "$archive" --import "$year" >/dev/null
cp "$archive" "$tmp/copy.sqlite"
"$lines" "$tmp/copy.sqlite" "$tmp/points.txt" theirs 99999 >/dev/null
rm -f "$tmp/copy.sqlite"*
points=$(($(wc -l <"$tmp/points.txt") - 4))

ms() { echo $(($(date +%s%N) / 1000000)); }
echo
echo "InfluxDB on a station's year ($points beacons), each once into a database of its own:"
start=$(ms)
"$decode" --archive "$archive" --send-influx --influx-url "$url" --influx-db ours --norad 99999 >/dev/null
ours=$(($(ms) - start))
start=$(ms)
influx -host 127.0.0.1 -port "$http" -import -path "$tmp/points.txt" -precision ms >"$tmp/import.log" 2>&1
theirs=$(($(ms) - start))
count() {
    influx -host 127.0.0.1 -port "$http" -database "$1" -format csv \
        -execute 'SELECT count("Uptime") FROM "99999"' | awk -F, 'NR == 2 { print $3 }'
}
echo "  --send-influx $ours ms ($(count ours) points) / influx -import $theirs ms ($(count theirs) points) = $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }') (target <= 1.5)"
