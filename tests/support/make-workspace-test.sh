#!/usr/bin/env bash
# Checks scripts/make-workspace.sh: a complete workspace from nothing, a
# second run that changes nothing, a missing piece made again, and the
# databases reachable as the program reaches them (isql, embedded).
# Usage: make-workspace-test.sh REPO
set -euo pipefail

repo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ws=$tmp/work\ space
ip=$tmp/bin/ip.txt
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
snapshot() {
    (cd "$ws" && find . -printf '%p %y %s %T@ %l\n' | sort) > "$1"
    cat "$ip" >> "$1"
}
isql() {  # isql USER DATABASE SQL
    # From a file: isql's line editor drops non-ASCII input under the C locale.
    printf '%s\n' "$3" > "$ws/query.sql"
    FIREBIRD="$ws/firebird" isql-fb -q -ch UTF8 -u "$1" -i "$ws/query.sql" "$2" </dev/null
}

bash "$repo/scripts/make-workspace.sh" "$ws" "$ip" > "$tmp/first.log"

for f in firebird/firebird.conf firebird/plugins.conf firebird/fbintl.conf firebird/databases.conf \
         firebird/intl/libfbintl.so local.fdb second.fdb; do
    check "$f is a file" test -f "$ws/$f" -a ! -L "$ws/$f"
done
check "plugins is a link" test -L "$ws/firebird/plugins"
check "firebird.msg is a link" test -L "$ws/firebird/firebird.msg"
check "intl is a real folder" test -d "$ws/firebird/intl" -a ! -L "$ws/firebird/intl"
check "SuperClassic" grep -qx 'ServerMode = SuperClassic' "$ws/firebird/firebird.conf"
check "alias" grep -qx "skuamarsh_2002 = $ws/second.fdb" "$ws/firebird/databases.conf"
check "archive is empty" test -d "$ws/archive" -a -z "$(ls -A "$ws/archive")"
for s in "$repo"/samples/*.xml; do
    check "sample $(basename "$s") in intake" cmp -s "$s" "$ws/intake/$(basename "$s")"
done
check "ip.txt names local.fdb" test "$(cat "$ip")" = "$ws/local.fdb"
check "ip.txt is one line" test "$(wc -l < "$ip")" -eq 1

configs=$(isql quillware "$ws/local.fdb" "set list on; select MYLINK, MYDROPBOX from configs;")
check "configs MYLINK" grep -q "^MYLINK  *$ws/intake\$" <<< "$configs"
check "configs MYDROPBOX" grep -q "^MYDROPBOX  *$ws/archive\$" <<< "$configs"
job=$(isql quillware "$ws/local.fdb" "set list on; select ID from job where NOTE = 'Pédiatrie';")
check "accented job note" grep -q '^ID  *103$' <<< "$job"
calls=$(isql dba skuamarsh_2002 "execute procedure DOINVOICE('W1'); execute procedure DOINVOICE2('W1'); commit;" 2>&1)
check "dba runs the procedures through the alias" test -z "$calls"
recorded=$(isql SYSDBA "$ws/second.fdb" "set list on; select PROCNAME || ':' || MID as C from CALLS order by SEQNO;" | grep '^C ' | tr -s ' ' | tr '\n' ',')
check "calls recorded in order" test "$recorded" = "C DOINVOICE:W1,C DOINVOICE2:W1,"

snapshot "$tmp/before"
bash "$repo/scripts/make-workspace.sh" "$ws" "$ip" > "$tmp/second.log"
snapshot "$tmp/after"
check "a second run changes nothing" cmp -s "$tmp/before" "$tmp/after"
check "a second run says nothing" test ! -s "$tmp/second.log"

# An imported note has left intake: a new run must not bring it back.
mv "$ws/intake/"*.xml "$ws/archive/"
rm "$ws/second.fdb" "$ip"
bash "$repo/scripts/make-workspace.sh" "$ws" "$ip" > "$tmp/third.log"
check "second.fdb made again" test -f "$ws/second.fdb"
check "ip.txt made again" test "$(cat "$ip")" = "$ws/local.fdb"
check "intake stays as it was" test -z "$(ls -A "$ws/intake")"
check "demo rows kept" grep -q '^ID  *103$' <<< "$(isql quillware "$ws/local.fdb" "set list on; select ID from job where NOTE = 'Pédiatrie';")"

echo "$failures failed"
test "$failures" -eq 0
