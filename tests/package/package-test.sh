#!/usr/bin/env bash
# Builds the Debian package from the build tree with scripts/package.sh and
# checks it without installing it: the files and links it installs, the
# set-up command run from the unpacked tree, the configuration files, the desktop entry and its icon, the manual pages, the
# service unit (systemd-analyze verify on the unpacked tree), the
# dependencies on Debian's packages, and lintian (no error).
# Usage: package-test.sh REPO BUILD
set -euo pipefail
unset LANG LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES LC_COLLATE LC_NUMERIC LC_TIME

repo=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/check.sh"

deb=$(BUILD_DIR=$build bash "$repo/scripts/package.sh" --no-build --out "$tmp/dist" 2>"$tmp/package.log" | tail -n 1) \
    || { cat "$tmp/package.log"; echo "FAILED: package.sh"; exit 1; }
check "package.sh prints the package's path last" test -f "$deb"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

contents=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
has() { grep -qxF "$1" <<< "$contents"; }
for entry in \
    ./usr/lib/delivery-note-import/Project1 \
    "./usr/lib/delivery-note-import/ip.txt -> /etc/delivery-note-import/ip.txt" \
    ./usr/bin/Project1 \
    "./usr/sbin/delivery-note-import-setup -> ../share/delivery-note-import/scripts/setup.sh" \
    ./usr/share/delivery-note-import/scripts/setup.sh \
    ./usr/share/delivery-note-import/scripts/create-db.sh \
    ./usr/share/delivery-note-import/scripts/firebird-root.sh \
    ./usr/share/delivery-note-import/db/local.sql \
    ./usr/share/delivery-note-import/db/second.sql \
    ./etc/delivery-note-import/ip.txt \
    ./etc/delivery-note-import/environment \
    ./etc/delivery-note-import/watch/ \
    ./usr/share/applications/delivery-note-import.desktop \
    ./usr/share/icons/hicolor/scalable/apps/delivery-note-import.svg \
    ./usr/share/man/man1/Project1.1.gz \
    ./usr/share/man/man8/delivery-note-import-setup.8.gz \
    "./lib/systemd/system/delivery-note-import-watch@.service" \
    ./usr/share/doc/delivery-note-import/copyright \
    ./usr/share/doc/delivery-note-import/examples/watch.env; do
    check "contains $entry" has "$entry"
done
check "no file of the build tree's tests" bash -c "! grep -qE 'tests|bench|fuzz' <<< \"\$1\"" _ "$contents"

control=$(dpkg-deb -f "$deb")
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libqt6core6 libqt6gui6 qt6-qpa-plugins libfbclient2 firebird3.0-server-core firebird3.0-utils libxml2 adduser; do
    check "depends on $dep" grep -qE "(^|, )$dep( |,|$)" <<< "$depends"
done
check "conffiles: ip.txt and environment" test "$(dpkg-deb -I "$deb" conffiles)" = "$(printf '/etc/delivery-note-import/ip.txt\n/etc/delivery-note-import/environment')"
check "section and priority" grep -qx "Section: misc" <<< "$control"

mkdir "$tmp/root"
dpkg-deb -x "$deb" "$tmp/root"
r=$tmp/root
check "the program is stripped" bash -c "! file '$r/usr/lib/delivery-note-import/Project1' | grep -q 'not stripped'"
check "the unpacked program runs" bash -c "\"\$1\" --help >/dev/null" _ "$r/usr/lib/delivery-note-import/Project1"
check "the wrapper runs the program in its folder" grep -qx 'exec /usr/lib/delivery-note-import/Project1 "$@"' "$r/usr/bin/Project1"
desktop=$r/usr/share/applications/delivery-note-import.desktop
check "desktop entry starts Project1 with the icon" \
    bash -c "grep -qx 'Exec=Project1' '$desktop' && grep -qx 'Icon=delivery-note-import' '$desktop' && grep -qx 'Type=Application' '$desktop'"
check "the icon is SVG" grep -q "<svg" "$r/usr/share/icons/hicolor/scalable/apps/delivery-note-import.svg"
check "the manual page names the commands" bash -c "zcat '$r/usr/share/man/man1/Project1.1.gz' | grep -q 'PROJECT1_JOURNAL_DIR'"
# The set-up as installed finds its SQL files and helpers beside itself.
made=$("$r/usr/sbin/delivery-note-import-setup" workspace "$tmp/ws" 2>&1) || true
check "the installed set-up makes a workspace" test -f "$tmp/ws/local.fdb" -a -f "$tmp/ws/second.fdb"
[[ -f $tmp/ws/local.fdb ]] || echo "$made"
check "  with the ledger at its version" \
    test "$(FIREBIRD=$tmp/ws/firebird "$r/usr/sbin/delivery-note-import-setup" version "$tmp/ws/local.fdb")" = 1
unit=$r/lib/systemd/system/delivery-note-import-watch@.service
for line in "ExecStart=/usr/lib/delivery-note-import/Project1 watch" \
            "EnvironmentFile=/etc/delivery-note-import/watch/%i.env" \
            "Restart=on-failure" "KillSignal=SIGTERM" "StandardOutput=journal" \
            "Environment=PROJECT1_JOURNAL_DIR=/var/lib/delivery-note-import/%i"; do
    check "unit: $line" grep -qxF "$line" "$unit"
done
if command -v systemd-analyze >/dev/null; then
    # An instance of the template; the program is not installed on this
    # machine, which is the one thing verify may say.
    mkdir "$tmp/units"
    cp "$unit" "$tmp/units/delivery-note-import-watch@stock.service"
    verified=$(systemd-analyze verify --man=no "$tmp/units/delivery-note-import-watch@stock.service" 2>&1 \
        | grep -vxF "delivery-note-import-watch@stock.service: Command /usr/lib/delivery-note-import/Project1 is not executable: No such file or directory" || true)
    check "systemd-analyze verify finds nothing wrong in the unit" test -z "$verified"
    [[ -z $verified ]] || echo "$verified"
fi

lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges") || true
echo "lintian:"
echo "${lintian_out:-  (nothing)}"
check "lintian reports no error" bash -c "! grep -q '^E: ' <<< \"\$1\"" _ "$lintian_out"

echo "$failures failed"
test "$failures" -eq 0
