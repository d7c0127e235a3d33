#!/usr/bin/env bash
# Usage: kills.sh [BUILD_DIR]
#
# A desktop killed at random moments: a workspace in a scratch folder
# (scripts/make-workspace.sh: embedded engine, ip.txt with the plain path of
# local.fdb, FIREBIRD = the workspace's root), NOTES notes in its intake
# folder, and `Project1 watch --delay 100` started again and again and
# killed with SIGKILL after a random time, until the intake folder is empty
# and at least KILLS kills have happened (bounded: KILL_LIMIT seconds). Then
# one watcher runs until it has passed over the empty folder and is stopped
# with SIGTERM, and the test accounts as several-desktops.sh does (every note
# stored once, DOINVOICE and DOINVOICE2 once each, every file complete in the
# archive and gone from intake, no file in both folders, no other file such
# as a leftover temporary copy in either folder), and runs gfix -v -full on
# both databases, which must report no error (warnings are shown). It prints one line of figures
# and fails when a figure other than notes, stored and kills is not zero.
#
# ARCHIVE_ON=/dev/shm (or another folder) puts the archive folder on that
# file system: across file systems the archive move copies.
#
# Before the random kills, the test build Project1-faults dies once at each
# named step of an import (after the capture, after the header insert, after
# the commit, after the move, between the two procedure calls, between the two
# phases of the hand-off's commit, between its two commits, and inside a
# group of notes committed together, after some of them were stored and
# called).
#
# Environment: NOTES (200), LINES_PER_NOTE (5), SEED (2), KILLS (30),
# KILL_AFTER_MS ("150 900": a kill comes after a random time between these),
# WATCH_DELAY (100), KILL_LIMIT (200), KEEP_SYSTEM_TEST_DIR=1; the whole test
# stops after SYSTEM_TEST_LIMIT (280) seconds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
sys_start kills "${SYSTEM_TEST_LIMIT:-280}" "$@"

notes=${NOTES:-200}
lines=${LINES_PER_NOTE:-5}
seed=${SEED:-2}
min_kills=${KILLS:-30}
read -r kill_min kill_max <<< "${KILL_AFTER_MS:-150 900}"
delay=${WATCH_DELAY:-100}
kill_limit=${KILL_LIMIT:-200}

started=$SECONDS
ws=$sys_tmp/ws
desk=$sys_tmp/desk
mkdir -p "$desk"
bash "$sys_repo/scripts/make-workspace.sh" "$ws" "$desk/ip.txt" >/dev/null
sys_make_desk "$desk" "$ws/local.fdb"
rm -f "$ws"/intake/*.xml
export FIREBIRD=$ws/firebird

embedded_sql() {  # DATABASE SQL -> standard output
    local file=$sys_tmp/query.sql
    printf '%s\n' "$2" > "$file"
    isql-fb -q -b -ch UTF8 -u SYSDBA -i "$file" "$1"
}

archive=$ws/archive
if [[ -n ${ARCHIVE_ON:-} ]]; then
    archive=$(mktemp -d "$ARCHIVE_ON/kills-archive.XXXXXX")
    sys_extra_dirs+=("$archive")
    embedded_sql "$ws/local.fdb" "UPDATE configs SET MYDROPBOX = '$archive'; COMMIT;" >/dev/null
fi

all=$sys_tmp/notes
"$sys_build/bin/make_notes" "$all" "$notes" "$lines" --seed "$seed" --sql "$sys_tmp/lookups.sql" --list "$sys_tmp/notes.tsv"
isql-fb -q -b -ch UTF8 -u SYSDBA -i "$sys_tmp/lookups.sql" "$ws/local.fdb" >/dev/null
cp "$all"/*.xml "$ws/intake/"
echo "$notes notes of $lines lines; archive in $(df --output=fstype "$archive" | tail -1 | tr -d ' ') $archive; set-up $((SECONDS - started)) s"

# First a death at each named step: the test build of the program kills
# itself there (at the step's N-th visit, N from 1 to 3).
ln -f "$sys_build/bin/Project1-faults" "$desk/Project1-faults" 2>/dev/null \
    || cp "$sys_build/bin/Project1-faults" "$desk/Project1-faults"
RANDOM=$seed
fault_kills=0
# recovery-between-sides comes right after a death between the two phases:
# the next desktop's recovery of that hand-off dies half-way.
points=(after-capture after-header-insert before-line-insert after-commit after-move between-calls
        between-prepare-and-commit recovery-between-sides between-commits inside-group)
for point in "${points[@]}"; do
    visit=$((1 + RANDOM % 3))
    [[ $point == recovery-between-sides ]] && visit=1
    # inside-group: a death with several notes of a group stored and called
    # but not committed (the N-th visit is the group's N-th note or later).
    [[ $point == inside-group ]] && visit=$((3 + RANDOM % 9))
    (cd "$desk" && PROJECT1_FAULT_POINT="$point:$visit" \
        exec ./Project1-faults watch --delay "$delay" >>watch.log 2>&1 </dev/null) &
    pid=$!
    for _ in $(seq 150); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -KILL "$pid" 2>/dev/null; then
        echo "fault point $point not reached in 15 s"
    else
        fault_kills=$((fault_kills + 1))
    fi
    wait "$pid" 2>/dev/null || true
done

# Then kill at random moments until the folder is empty and enough kills
# are done.
kills=0
began=$SECONDS
waited=ok
while (( kills < min_kills )) || (( $(sys_xml_count "$ws/intake") > 0 )); do
    if (( SECONDS - began >= kill_limit )); then
        waited="time limit of $kill_limit s reached"
        break
    fi
    sys_start_watcher "$desk" "$delay"
    pid=${sys_pids[-1]}
    pause=$((kill_min + RANDOM % (kill_max - kill_min + 1)))
    sleep "$(printf '%d.%03d' $((pause / 1000)) $((pause % 1000)))"
    if kill -KILL "$pid" 2>/dev/null; then
        kills=$((kills + 1))
    fi
    wait "$pid" 2>/dev/null || true
    sys_pids=()
done
left_after_kills=$(sys_xml_count "$ws/intake")
took=$((SECONDS - began))

# One last watcher, undisturbed: it finishes what the last kill cut short
# (hand-offs left in limbo, calls still owed). Wait until the ledger owes
# nothing and reads without meeting limbo (at most 60 s).
sys_start_watcher "$desk" "$delay"
sleep 2
for _ in $(seq 120); do
    owed=$(embedded_sql "$ws/local.fdb" "SET HEADING OFF; SELECT 'R', COUNT(*) FROM NOTE_FILES WHERE OWED <> 0;" 2>/dev/null \
           | awk '$1 == "R" { print $2 }')
    [[ ${owed:-1} -eq 0 ]] && break
    sleep 0.5
done
sys_stop_watchers
hung=$sys_hung

embedded_sql "$ws/local.fdb" "$sys_sql_headers" | sys_rows > "$sys_tmp/headers"
embedded_sql "$ws/local.fdb" "$sys_sql_lines" | sys_rows > "$sys_tmp/lines"
embedded_sql "$ws/second.fdb" "$sys_sql_calls" | sys_rows > "$sys_tmp/calls"

# An error fails; a warning is shown and counted (a process killed while it
# extends a table can leave a pointer page's "full" mark stale, which the
# engine corrects by itself).
validation=0
warnings=0
for db in "$ws/local.fdb" "$ws/second.fdb"; do
    failed=0
    report=$(gfix -v -full -user SYSDBA "$db" 2>&1) || failed=1
    if [[ -n $report ]]; then
        echo "gfix -v -full $(basename "$db"):"
        sed 's/^/    /' <<< "$report"
    fi
    if grep -qi 'errors[[:space:]]*:' <<< "$report"; then
        failed=1
    fi
    warnings=$((warnings + $(grep -ci 'warnings[[:space:]]*:' <<< "$report" || true)))
    validation=$((validation + failed))
done

status=0
sys_account kills "$sys_tmp/notes.tsv" "$all" "$ws/intake" "$archive" \
    "$sys_tmp/headers" "$sys_tmp/lines" "$sys_tmp/calls" \
    ", deaths at named steps $fault_kills of ${#points[@]}, kills $kills, left after the kills $left_after_kills, databases failing validation $validation, validation warnings $warnings, watchers killed at the end $hung, $took s ($waited)" \
    || status=1
(( validation == 0 && hung == 0 && kills >= min_kills && fault_kills == ${#points[@]} )) || status=1
echo "kills: $([[ $status -eq 0 ]] && echo passed || echo failed); $((SECONDS - started)) s"
exit "$status"
