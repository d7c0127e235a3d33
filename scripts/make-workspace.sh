#!/usr/bin/env bash
# Usage: make-workspace.sh DIR [IP_TXT]
#
# Creates a complete workspace in DIR, making only the pieces that are
# missing (running it again on a complete workspace changes nothing):
#   DIR/firebird/     Firebird configuration root; select it with
#                     FIREBIRD=DIR/firebird. Its databases.conf names
#                     DIR/second.fdb under the alias skuamarsh_2002.
#   DIR/local.fdb     local stock database: db/local.sql, db/demo-data.sql and
#                     a configs row naming DIR/intake and DIR/archive
#   DIR/second.fdb    second database: db/second.sql
#   DIR/intake/       intake folder; filled with the delivery notes of
#                     samples/ when it is created
#   DIR/archive/      archive folder
# and writes IP_TXT (default build/bin/ip.txt of this repository, the file
# next to the executable) with one line naming DIR/local.fdb, unless it
# already says exactly that.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 DIR [IP_TXT]" >&2
    exit 2
fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$(realpath -m -- "$1")
iptxt=$(realpath -m -- "${2:-$repo/build/bin/ip.txt}")

mkdir -p "$dir"

bash "$repo/scripts/firebird-root.sh" "$dir/firebird" "$dir/second.fdb"
export FIREBIRD="$dir/firebird"

created_intake=0
if [[ ! -d $dir/intake ]]; then
    mkdir "$dir/intake"
    created_intake=1
fi
mkdir -p "$dir/archive"

if [[ ! -f $dir/local.fdb ]]; then
    intake=$dir/intake
    archive=$dir/archive
    if (( ${#intake} > 100 || ${#archive} > 100 )); then
        echo "$0: folder paths longer than 100 characters do not fit in configs: $dir" >&2
        exit 1
    fi
    # Paths become SQL string literals: double any single quote.
    sq_intake=${intake//\'/\'\'}
    sq_archive=${archive//\'/\'\'}
    configs_row="INSERT INTO configs (ID, MYLINK, MYDROPBOX, CASHNOLC, SALESNO, CASHNOUS, PURCHNO, VATTYPE, LANG, PRICETYPE, MYROUND, DOTPOINT, FROMDATE, TODATE)
  VALUES (1, '$sq_intake', '$sq_archive', '530000', '701000', '530100', '601000', 'TVA', 'FR', 1, 0.01, 2, '2024-01-01 00:00:00', '2024-12-31 23:59:59');"
    bash "$repo/scripts/create-db.sh" "$dir/local.fdb" \
        "$repo/db/local.sql" "$repo/db/demo-data.sql" -- "$configs_row"
    echo "created $dir/local.fdb"
fi

if [[ ! -f $dir/second.fdb ]]; then
    bash "$repo/scripts/create-db.sh" "$dir/second.fdb" "$repo/db/second.sql"
    echo "created $dir/second.fdb"
fi

if (( created_intake )); then
    cp "$repo"/samples/*.xml "$dir/intake/"
    echo "copied the sample delivery notes into $dir/intake"
fi

line="$dir/local.fdb"
if [[ ! -f $iptxt || "$(cat "$iptxt")" != "$line" ]]; then
    mkdir -p "$(dirname "$iptxt")"
    printf '%s\n' "$line" > "$iptxt"
    echo "wrote $iptxt"
fi
