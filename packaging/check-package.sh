#!/bin/sh
# Checks the Debian package that ./dev package made, as an operator's system meets it:
#  - the version is the same in the package, the changelog and the AppStream metadata;
#  - every file is where it belongs;
#  - lintian reports no error or warning, the desktop entry, the MIME type and the metadata
#    validate, the desktop entry passes the files it is given (%F) and handles *.kss, the manual pages
#    format without warnings and name every option that --help names;
#  - dpkg installs it into a scratch root, both programs answer --version from there without a
#    display, the menu entry's Exec and Icon name files that exist, and dpkg removes it again
#    without leaving a file behind.
# Usage: packaging/check-package.sh [PACKAGE.deb]   (default: the newest in build-package/)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

fail() {
    echo "check-package: $*" >&2
    exit 1
}

DEB="${1:-}"
if [ -z "$DEB" ]; then
    DEB=$(ls -t "$ROOT"/build-package/*.deb 2>/dev/null | head -n 1 || true)
    [ -n "$DEB" ] || fail "no package in build-package/ (run ./dev package first)"
fi
[ -f "$DEB" ] || fail "no such package: $DEB"
echo "== Checking $DEB"

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT INT TERM
FILES="$SCRATCH/files"   # the package's content, unpacked
TARGET="$SCRATCH/root"   # a system of its own for dpkg to install into

NAME=$(dpkg-deb -f "$DEB" Package)
VERSION=$(dpkg-deb -f "$DEB" Version)
APP_ID=org.example.plovantis

echo "== Fields and versions"
[ "$NAME" = plovantis ] || fail "package name is $NAME"
[ "$(dpkg-deb -f "$DEB" Section)" = hamradio ] || fail "section is not hamradio"
dpkg-deb -f "$DEB" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt libraries"
CHANGELOG_VERSION=$(dpkg-parsechangelog -l "$ROOT/packaging/changelog" -S Version)
[ "$CHANGELOG_VERSION" = "$VERSION" ] ||
    fail "packaging/changelog says $CHANGELOG_VERSION, the package is $VERSION"
METAINFO_VERSION=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
    "$ROOT/packaging/$APP_ID.metainfo.xml" | head -n 1)
[ "$METAINFO_VERSION" = "$VERSION" ] ||
    fail "the metainfo's newest release is $METAINFO_VERSION, the package is $VERSION"

echo "== Contents"
dpkg-deb -x "$DEB" "$FILES"
for path in usr/bin/plovantis usr/bin/plovantis-decode \
    "usr/share/applications/$APP_ID.desktop" \
    "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" \
    "usr/share/metainfo/$APP_ID.metainfo.xml" "usr/share/mime/packages/$APP_ID.xml" \
    usr/share/man/man1/plovantis.1.gz usr/share/man/man1/plovantis-decode.1.gz \
    usr/share/doc/plovantis/README.md usr/share/doc/plovantis/sample-pass.kss \
    usr/share/doc/plovantis/sample-pass-satnogs.csv \
    usr/share/doc/plovantis/copyright usr/share/doc/plovantis/changelog.gz \
    "usr/share/doc/plovantis/examples/plovantis-receiver@.service" \
    usr/share/doc/plovantis/examples/plovantis-receiver.env; do
    [ -f "$FILES/$path" ] || fail "the package has no /$path"
done

echo "== lintian (errors and warnings fail)"
lintian --fail-on error,warning --info "$DEB" || fail "lintian reports errors or warnings"

echo "== desktop-file-validate"
desktop-file-validate "$FILES/usr/share/applications/$APP_ID.desktop" ||
    fail "the desktop entry does not validate"

echo "== Files from the file manager: the desktop entry's %F and the MIME type of *.kss"
DESKTOP="$FILES/usr/share/applications/$APP_ID.desktop"
MIME_XML="$FILES/usr/share/mime/packages/$APP_ID.xml"
grep -Eq '^Exec=plovantis %F$' "$DESKTOP" || fail "the desktop entry's Exec does not pass files (%F)"
MIME_TYPE=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$MIME_XML")
[ -n "$MIME_TYPE" ] || fail "the MIME file names no type"
grep -Eq "^MimeType=(.*;)?$MIME_TYPE;" "$DESKTOP" || fail "the desktop entry does not name $MIME_TYPE"
xmllint --noout "$MIME_XML" || fail "the MIME file is not well-formed XML"
# update-mime-database reads it as the system would, into a database of its own.
mkdir -p "$SCRATCH/mime/packages"
cp "$MIME_XML" "$SCRATCH/mime/packages/"
mime_errors=$(XDG_DATA_HOME="$SCRATCH" update-mime-database "$SCRATCH/mime" 2>&1)
[ -z "$mime_errors" ] || fail "update-mime-database reports: $mime_errors"
grep -q "^50:$MIME_TYPE:\*\.kss$" "$SCRATCH/mime/globs2" || fail "*.kss does not map to $MIME_TYPE"
echo "$MIME_TYPE for *.kss; Exec passes %F"

echo "== appstreamcli validate"
appstreamcli validate --no-net "$FILES/usr/share/metainfo/$APP_ID.metainfo.xml" ||
    fail "the AppStream metadata does not validate"

echo "== Manual pages"
for program in plovantis plovantis-decode; do
    page="$FILES/usr/share/man/man1/$program.1.gz"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$program.1 formats with warnings: $warnings"
    # Every option of the program's own --help has an entry of its own: it stands in the tag
    # line of a .TP paragraph ("\-" is a "-" in the source).
    tags=$(gzip -dc "$page" | sed 's/\\-/-/g' | awk 'tag { print } { tag = ($1 == ".TP") }')
    options=$("$FILES/usr/bin/$program" --help | sed -n 's/^  \(-[^ ,]*\(, -[^ ,]*\)*\).*/\1/p' |
        tr ',' '\n' | sed 's/^ *//')
    [ -n "$options" ] || fail "found no options in $program --help"
    for option in $options; do
        printf '%s\n' "$tags" | grep -Eq -- "(^|[^-[:alnum:]])$option([^-[:alnum:]]|$)" ||
            fail "$program.1 does not describe $option"
    done
    echo "$program.1: formats cleanly, has an entry for" $options
done

echo "== Installing into a scratch root with dpkg"
mkdir -p "$TARGET/var/lib/dpkg/info" "$TARGET/var/lib/dpkg/updates"
: >"$TARGET/var/lib/dpkg/status"
DPKG="dpkg --root=$TARGET --log=$SCRATCH/dpkg.log"
if [ "$(id -u)" -ne 0 ]; then DPKG="fakeroot $DPKG --force-not-root"; fi
# The scratch root has no packages of its own, so dpkg is told to install without them; the
# dependencies are checked against this system instead, whose libraries the programs run with.
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$NAME" "$NAME" >"$SCRATCH/control"
dpkg-checkbuilddeps -d "$DEPENDS" -c "" "$SCRATCH/control" ||
    fail "this system lacks what the package depends on: $DEPENDS"
$DPKG --force-depends -i "$DEB" >"$SCRATCH/install.log" 2>&1 ||
    fail "dpkg -i failed: $(cat "$SCRATCH/install.log")"
$DPKG -s "$NAME" | grep -q '^Status: install ok installed' || fail "dpkg does not list it"

# No display for --version: neither program may need one.
for program in plovantis-decode plovantis; do
    got=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$TARGET/usr/bin/$program" --version) ||
        fail "$program --version failed"
    [ "$got" = "$program $VERSION" ] || fail "$program --version says \"$got\""
    echo "$got"
done

entry="$TARGET/usr/share/applications/$APP_ID.desktop"
[ -f "$entry" ] || fail "the installed package has no desktop entry"
cat "$entry"
for key in Exec TryExec; do
    command=$(sed -n "s/^$key=\([^ ]*\).*/\1/p" "$entry" | head -n 1)
    case "$command" in
        "") fail "the desktop entry has no $key" ;;
        /*) executable="$TARGET$command" ;;
        *) executable="$TARGET/usr/bin/$command" ;;
    esac
    [ -x "$executable" ] || fail "the desktop entry's $key names $command, which is not installed"
done
icon=$(sed -n 's/^Icon=//p' "$entry")
ls "$TARGET"/usr/share/icons/hicolor/*/apps/"$icon".* >/dev/null 2>&1 ||
    fail "the desktop entry's icon $icon is not installed"

echo "== Removing it again"
$DPKG -r "$NAME" >"$SCRATCH/remove.log" 2>&1 || fail "dpkg -r failed: $(cat "$SCRATCH/remove.log")"
left=$(find "$TARGET/usr" -type f 2>/dev/null || true)
[ -z "$left" ] || fail "files left behind after removal: $left"
if $DPKG -s "$NAME" 2>/dev/null | grep -q '^Status: install ok installed'; then
    fail "dpkg still lists it after removal"
fi

echo "== The package is sound: $DEB"
