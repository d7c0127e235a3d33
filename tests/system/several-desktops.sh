#!/usr/bin/env bash
# Usage: several-desktops.sh [BUILD_DIR]
#
# Several desktops on one Firebird server: a real Firebird 3 server
# (scripts/firebird-server.sh) holds the local and the second database of a
# workspace in a scratch folder; every desktop is a folder of its own with a
# hard link to Project1 and an ip.txt naming 127.0.0.1/PORT:.../local.fdb,
# and runs `Project1 watch --delay 100` with FIREBIRD set to the server's
# client root (the alias skuamarsh_2002 reaches the second database through
# the server). Four runs, each on emptied tables and folders:
#   shared-2, shared-3  two, then three desktops on one intake folder
#                       (MYLINK and MYDROPBOX absolute), NOTES notes;
#   own-2, own-3        two, then three desktops, each with its own intake
#                       and archive folder (MYLINK "intake" and MYDROPBOX
#                       "archive", relative to each desktop's working
#                       folder), NOTES notes each.
# A run waits until its intake folders are empty (at most RUN_LIMIT seconds),
# stops the desktops with SIGTERM, and then accounts with isql over the
# server: every note stored once (one invoice row for its id, its lines
# once), DOINVOICE and DOINVOICE2 once each in CALLS, its file complete in
# the archive and gone from intake. It prints one line of figures per run and
# fails when any run has a non-zero figure other than notes and stored.
#
# Environment: NOTES (200), LINES_PER_NOTE (5), SEED (1), WATCH_DELAY (100),
# RUN_LIMIT (60), KEEP_SYSTEM_TEST_DIR=1 keeps the scratch folder; the whole
# test stops after SYSTEM_TEST_LIMIT (280) seconds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
sys_start several-desktops "${SYSTEM_TEST_LIMIT:-280}" "$@"

notes=${NOTES:-200}
lines=${LINES_PER_NOTE:-5}
seed=${SEED:-1}
delay=${WATCH_DELAY:-100}
run_limit=${RUN_LIMIT:-60}
runs=("shared 2" "shared 3" "own 2" "own 3")
total=0
for run in "${runs[@]}"; do
    set -- $run
    if [[ $1 == shared ]]; then total=$((total + notes)); else total=$((total + notes * $2)); fi
done

started=$SECONDS
# Notes of every run at once, so that their ids are distinct.
sys_server_workspace "$total" "$lines" "$seed"
for d in 1 2 3; do
    sys_make_desk "$sys_tmp/desk$d" "127.0.0.1/$port:$ws/local.fdb"
done
echo "server on port $port; $total notes of $lines lines; set-up $((SECONDS - started)) s"


failures=0
offset=0
for run in "${runs[@]}"; do
    set -- $run
    mode=$1
    desks=$2
    label="$mode-$desks"
    count=$notes
    [[ $mode == own ]] && count=$((notes * desks))
    list=$sys_tmp/$label.tsv
    sed -n "$((offset + 1)),$((offset + count))p" "$sys_tmp/notes.tsv" > "$list"
    offset=$((offset + count))

    # Empty tables and folders; the folders of this run.
    intakes=()
    archives=()
    if [[ $mode == shared ]]; then
        rm -rf "$sys_tmp/shared"
        mkdir -p "$sys_tmp/shared/intake" "$sys_tmp/shared/archive"
        intakes=("$sys_tmp/shared/intake")
        archives=("$sys_tmp/shared/archive")
        link="'$sys_tmp/shared/intake'"
        dropbox="'$sys_tmp/shared/archive'"
        cut -f1 "$list" | (cd "$all" && xargs cp -t "$sys_tmp/shared/intake")
    else
        for d in $(seq "$desks"); do
            rm -rf "$sys_tmp/desk$d/intake" "$sys_tmp/desk$d/archive"
            mkdir -p "$sys_tmp/desk$d/intake" "$sys_tmp/desk$d/archive"
            intakes+=("$sys_tmp/desk$d/intake")
            archives+=("$sys_tmp/desk$d/archive")
            awk -v d="$d" -v k="$desks" '(NR - 1) % k == d - 1 { print $1 }' "$list" \
                | (cd "$all" && xargs cp -t "$sys_tmp/desk$d/intake")
        done
        link="'intake'"
        dropbox="'archive'"
    fi
    sys_server_sql "$ws/local.fdb" "DELETE FROM items; DELETE FROM invoice; DELETE FROM NOTE_HANDOFFS; DELETE FROM NOTE_FILES; UPDATE configs SET MYLINK = $link, MYDROPBOX = $dropbox; COMMIT;" >/dev/null
    sys_server_sql "$ws/second.fdb" "DELETE FROM CALLS; COMMIT;" >/dev/null

    began=$SECONDS
    for d in $(seq "$desks"); do
        echo "=== $label" >> "$sys_tmp/desk$d/watch.log"
        sys_start_watcher "$sys_tmp/desk$d" "$delay"
    done
    waited=ok
    sys_wait_empty "$run_limit" "${intakes[@]}" || waited="time limit of $run_limit s reached"
    # Calls that a note still owes (two desktops that both stepped back from
    # a hand-off) are made at a later pass: wait for them too.
    until_owed=$((SECONDS + run_limit))
    while (( SECONDS < until_owed )); do
        owed=$(sys_server_sql "$ws/local.fdb" "SET HEADING OFF; SELECT 'R', COUNT(*) FROM NOTE_FILES WHERE OWED <> 0;" \
               | awk '$1 == "R" { print $2 }')
        [[ ${owed:-1} -eq 0 ]] && break
        sleep 0.2
    done
    sys_stop_watchers
    hung=$sys_hung
    took=$((SECONDS - began))

    sys_server_sql "$ws/local.fdb" "$sys_sql_headers" | sys_rows > "$sys_tmp/headers"
    sys_server_sql "$ws/local.fdb" "$sys_sql_lines" | sys_rows > "$sys_tmp/lines"
    sys_server_sql "$ws/second.fdb" "$sys_sql_calls" | sys_rows > "$sys_tmp/calls"
    imports=0
    for d in $(seq "$desks"); do
        n=$(awk -v l="=== $label" '$0 == l { on = 1; next } /^=== / { on = 0 } on && $3 == "imported" { c++ } END { print c + 0 }' "$sys_tmp/desk$d/watch.log")
        imports=$((imports + n))
    done
    if ! sys_account "$label" "$list" "$all" "${intakes[*]}" "${archives[*]}" \
            "$sys_tmp/headers" "$sys_tmp/lines" "$sys_tmp/calls" \
            ", imports reported $imports, watchers killed $hung, $took s ($waited)"; then
        failures=$((failures + 1))
        # What the ledger says about the notes called more than once.
        sys_server_sql "$ws/second.fdb" "SELECT PROCNAME, MID, COUNT(*) FROM CALLS GROUP BY 1, 2 HAVING COUNT(*) > 1;"
        sys_server_sql "$ws/local.fdb" "SELECT FILE_NAME, INVOICE_ID, OWED, ATTEMPTS, LAST_ERROR FROM NOTE_FILES WHERE OWED <> 0 OR ATTEMPTS > 1;"
        for d in $(seq "$desks"); do
            grep -Ev '^[0-9-]+ [0-9:]+ (imported|passed-over) ' "$sys_tmp/desk$d/watch.log" | sed "s/^/desk$d: /" | tail -20
        done
    fi
    [[ $hung -eq 0 ]] || failures=$((failures + 1))
done

echo "several-desktops: $failures of ${#runs[@]} runs failed; $((SECONDS - started)) s"
[[ $failures -eq 0 ]]
