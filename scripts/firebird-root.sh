#!/usr/bin/env bash
# Usage: firebird-root.sh ROOT SECOND_DB
#
# Creates a Firebird 3 configuration root in ROOT for the embedded engine,
# selected afterwards with FIREBIRD=ROOT. Its databases.conf names SECOND_DB
# (an absolute path) under the alias skuamarsh_2002. Does nothing when
# ROOT/databases.conf already exists.
#
# Why the pieces are as they are (Debian's Firebird 3.0):
# - firebird.conf, plugins.conf and fbintl.conf are copies: firebird.conf gets
#   ServerMode = SuperClassic so that several processes (the window, the
#   command line, isql) may open the same database file at the same time.
# - plugins/ and firebird.msg are links to the system's files.
# - intl/ is a real folder with a real copy of libfbintl.so: a link to the
#   system's intl folder or to that file makes every connection fail with
#   "CHARACTER SET WIN1252 is not installed", because the engine resolves the
#   module through its root.
# Lock files stay in FIREBIRD_LOCK (default /tmp/firebird), shared with every
# other process on this machine: their names are derived from the database
# file, so workspaces do not meet there, and two processes that open one file
# must see the same lock folder.
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 ROOT SECOND_DB" >&2
    exit 2
fi
root=$1
second=$2
if [[ $second != /* ]]; then
    echo "$0: SECOND_DB must be an absolute path: $second" >&2
    exit 2
fi
if [[ -f $root/databases.conf ]]; then
    exit 0
fi

sys_lib=${FIREBIRD_SYSTEM_LIB:-/usr/lib/x86_64-linux-gnu/firebird/3.0}
sys_etc=${FIREBIRD_SYSTEM_ETC:-/etc/firebird/3.0}
for f in "$sys_etc/firebird.conf" "$sys_etc/plugins.conf" "$sys_etc/fbintl.conf" \
         "$sys_lib/firebird.msg" "$sys_lib/plugins" "$sys_lib/intl/libfbintl.so"; do
    if [[ ! -e $f ]]; then
        echo "$0: missing $f (is firebird3.0-server-core installed?)" >&2
        exit 1
    fi
done

mkdir -p "$root"
# Build in a scratch folder and rename at the end, so that an interrupted run
# leaves no half-made root behind.
tmp=$(mktemp -d "$root/.new.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

cp "$sys_etc/firebird.conf" "$tmp/firebird.conf"
printf '\n# Embedded use by several processes at once.\nServerMode = SuperClassic\n' >> "$tmp/firebird.conf"
cp "$sys_etc/plugins.conf" "$tmp/plugins.conf"
cp "$sys_etc/fbintl.conf" "$tmp/fbintl.conf"
ln -s "$sys_lib/plugins" "$tmp/plugins"
ln -s "$sys_lib/firebird.msg" "$tmp/firebird.msg"
mkdir "$tmp/intl"
cp "$sys_lib/intl/libfbintl.so" "$tmp/intl/libfbintl.so"
cp "$sys_etc/fbintl.conf" "$tmp/intl/fbintl.conf"
cat > "$tmp/databases.conf" <<CONF
# Aliases of this root.
skuamarsh_2002 = $second
CONF

# databases.conf last: its presence marks a complete root.
for f in firebird.conf plugins.conf fbintl.conf plugins firebird.msg intl databases.conf; do
    rm -rf "${root:?}/$f"
    mv "$tmp/$f" "$root/$f"
done
