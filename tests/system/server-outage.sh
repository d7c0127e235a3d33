#!/usr/bin/env bash
# Usage: server-outage.sh [BUILD_DIR]
#
# The database server dies under a running desktop: a real Firebird 3 server
# (scripts/firebird-server.sh) holds a workspace's two databases, one desktop
# runs `Project1 watch --delay 100` over NOTES notes, and once some are
# archived the server is killed with SIGKILL, left down for a few seconds
# and started again (on the port it keeps). The desktop must say "database
# unreachable" once and "database reachable again" once, journal no file as
# failed for the outage, and in the end every note is stored once, handed
# off once and archived, as several-desktops.sh accounts for it.
#
# OUTAGE=second: the second database alone goes away instead (shut down on
# the server with gfix -shut full -force 0, every attachment to it cut, and
# brought online again after DOWN_SECONDS): the local database stays, so the
# desktop never says "database unreachable"; the notes stored meanwhile owe
# their calls, which later passes make, each once.
#
# Environment: OUTAGE (server), NOTES (300), LINES_PER_NOTE (5), SEED (3), DOWN_SECONDS (4),
# KEEP_SYSTEM_TEST_DIR=1 keeps the scratch folder; the whole test stops after
# SYSTEM_TEST_LIMIT (200) seconds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
outage=${OUTAGE:-server}
[[ $outage == server || $outage == second ]] || { echo "OUTAGE must be server or second" >&2; exit 2; }
sys_start "$([[ $outage == server ]] && echo server-outage || echo second-outage)" "${SYSTEM_TEST_LIMIT:-200}" "$@"

notes=${NOTES:-300}
lines=${LINES_PER_NOTE:-5}
seed=${SEED:-3}
down=${DOWN_SECONDS:-4}

started=$SECONDS
sys_server_workspace "$notes" "$lines" "$seed"
desk=$sys_tmp/desk
sys_make_desk "$desk" "127.0.0.1/$port:$ws/local.fdb"

sys_server_sql "$ws/local.fdb" "UPDATE configs SET MYLINK = '$ws/intake', MYDROPBOX = '$ws/archive'; COMMIT;" >/dev/null
cp "$all"/*.xml "$ws/intake/"
echo "server on port $port; $notes notes of $lines lines; set-up $((SECONDS - started)) s"

sys_start_watcher "$desk" 100
# Kill the server once a tenth of the notes is archived.
until (( $(sys_xml_count "$ws/archive") >= notes / 10 )); do
    sleep 0.05
done
if [[ $outage == server ]]; then
    pid=$(<"$sys_server_dir/server.pid")
    kill -KILL "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    killed_at=$(sys_xml_count "$ws/archive")
    sleep "$down"
    restarted=$(bash "$sys_repo/scripts/firebird-server.sh" start "$sys_server_dir" "$ws/second.fdb")
    echo "server killed with $killed_at notes archived, down ${down} s, back on port $restarted"
else
    bash "$sys_repo/scripts/firebird-server.sh" gfix "$sys_server_dir" "$ws/second.fdb" -shut full -force 0
    killed_at=$(sys_xml_count "$ws/archive")
    sleep "$down"
    bash "$sys_repo/scripts/firebird-server.sh" gfix "$sys_server_dir" "$ws/second.fdb" -online normal
    echo "second database shut down with $killed_at notes archived, down ${down} s, online again"
fi

waited=ok
sys_wait_empty 120 "$ws/intake" || waited="time limit reached"
# The owed calls of notes stored just before the kill come with later passes.
for _ in $(seq 100); do
    owed=$(sys_server_sql "$ws/local.fdb" "SET HEADING OFF; SELECT 'R', COUNT(*) FROM NOTE_FILES WHERE OWED > 0;" | sys_rows)
    [[ $owed == 0 ]] && break
    sleep 0.2
done
sys_stop_watchers

sys_server_sql "$ws/local.fdb" "$sys_sql_headers" | sys_rows > "$sys_tmp/headers"
sys_server_sql "$ws/local.fdb" "$sys_sql_lines" | sys_rows > "$sys_tmp/lines"
sys_server_sql "$ws/second.fdb" "$sys_sql_calls" | sys_rows > "$sys_tmp/calls"

unreachable=$(grep -c 'database unreachable' "$desk/watch.log" || true)
reachable=$(grep -c 'database reachable again' "$desk/watch.log" || true)
failed=$(grep -c '"kind":"failed"' "$desk/journal.jsonl" 2>/dev/null || true)
# Notes stored while the second database was away, and their calls made later.
owing=$(grep -c '"kind":"hand-off-owed"' "$desk/journal.jsonl" 2>/dev/null || true)
later=$(grep -c '"kind":"handed-off-later"' "$desk/journal.jsonl" 2>/dev/null || true)
status=0
sys_account outage "$sys_tmp/notes.tsv" "$all" "$ws/intake" "$ws/archive" \
    "$sys_tmp/headers" "$sys_tmp/lines" "$sys_tmp/calls" \
    ", unreachable lines $unreachable, reachable-again lines $reachable, failed entries $failed, stored owing calls $owing, handed off later $later, owed at the end ${owed:-?}, $((SECONDS - started)) s ($waited)" \
    || status=1
expected_unreachable=$([[ $outage == server ]] && echo 1 || echo 0)
# The second database away: some notes went in owing their calls (the outage
# was felt), and each was handed off later.
if [[ $outage == second ]] && (( owing == 0 || later < owing )); then
    status=1
fi
if (( unreachable != expected_unreachable || reachable != expected_unreachable || failed != 0 )) \
    || [[ $owed != 0 || $waited != ok ]]; then
    status=1
    echo "--- watch.log (last 20 lines)"
    tail -20 "$desk/watch.log"
fi
echo "$outage outage: $([[ $status -eq 0 ]] && echo passed || echo failed); $((SECONDS - started)) s"
exit $status
