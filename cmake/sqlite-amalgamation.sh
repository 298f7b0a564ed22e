#!/bin/sh
# Makes sqlite3.c and sqlite3.h from Debian's own source package of SQLite, for a build where
# Debian has no SQLite library (the mingw-w64 Windows build). The source comes from the same
# Debian mirror the system uses (a deb-src line of its own, in a private apt state under OUT,
# so the system's apt configuration is not touched); its `make sqlite3.c` needs tclsh.
#   cmake/sqlite-amalgamation.sh OUT
set -eu
out=$1
mkdir -p "$out/apt/lists/partial" "$out/src"
[ -f "$out/sqlite3.c" ] && [ -f "$out/sqlite3.h" ] && exit 0

# deb-src lines for every "deb" source of the system (one-line and deb822 forms).
sources="$out/apt/sources.list"
: >"$sources"
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >>"$sources"
fi
for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
        /^Types:/ { deb = ($0 ~ /[[:space:]]deb([[:space:]]|$)/) }
        /^URIs:/ { uri = $2 }
        /^Suites:/ { suites = ""; for (i = 2; i <= NF; i++) suites = suites " " $i }
        /^Components:/ { comps = ""; for (i = 2; i <= NF; i++) comps = comps " " $i }
        /^$/ { if (deb && uri != "") { n = split(suites, s, " "); for (i = 1; i <= n; i++) print "deb-src [trusted=no] " uri " " s[i] comps }; deb = 0; uri = "" }
        END { if (deb && uri != "") { n = split(suites, s, " "); for (i = 1; i <= n; i++) print "deb-src " uri " " s[i] comps } }
    ' "$file" | sed 's/\[trusted=no\] //' >>"$sources"
done
apt_opts="-o Dir::Etc::SourceList=$sources -o Dir::Etc::SourceParts=/dev/null \
-o Dir::State::Lists=$out/apt/lists -o Debug::NoLocking=1 -qq"
# shellcheck disable=SC2086
apt-get $apt_opts update
cd "$out/src"
# shellcheck disable=SC2086
apt-get $apt_opts source --download-only sqlite3
dpkg-source --no-check -x sqlite3_*.dsc tree >/dev/null
cd tree
./configure --disable-tcl >/dev/null
make sqlite3.c >/dev/null
cp sqlite3.c sqlite3.h "$out/"
