#!/usr/bin/env bash
# Usage: bench/soak_bench.sh [NOTES [LINES [BATCH]]]
#
# Whether a long-running `Project1 watch` keeps its memory flat. Creates a
# workspace in a temporary folder (embedded databases), generates NOTES
# (default 10000) distinct delivery notes of LINES (default 5) articles with
# tests/tools/make_notes, starts `Project1 watch --delay 100`, feeds it the
# first 100 notes, then the rest BATCH (default 500) at a time, each batch
# once the previous one has left the intake folder, and prints the watcher's
# resident memory (VmRSS of /proc/PID/status) after the first 100 notes and
# after each thousand (EVERY=N: each N):
#   after 100 notes: 45312 kB
#   ...
#   after 10000 notes: 45420 kB
#   growth after the first 100: 108 kB (0.011 kB per note)
# Exits 1 when the growth after the first 100 notes is 1 MB or more, or when
# a note was not imported. Needs a build (BUILD_DIR, default build/).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
notes=${1:-10000}
lines=${2:-5}
batch=${3:-500}
bin=$build/bin
for tool in Project1 make_notes; do
    if [[ ! -x $bin/$tool ]]; then
        echo "$0: $bin/$tool is missing: build first (bash scripts/build.sh)" >&2
        exit 2
    fi
done
if ((notes <= 100)); then
    echo "$0: NOTES must be more than 100" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/soak-bench.XXXXXX")
watcher=
cleanup() {
    if [[ -n $watcher ]]; then
        kill -KILL "$watcher" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

ws=$work/ws
mkdir -p "$work/bin"
cp "$bin/Project1" "$work/bin/Project1"
bash "$repo/scripts/make-workspace.sh" "$ws" "$work/bin/ip.txt" >/dev/null
rm -f "$ws"/intake/*
export FIREBIRD=$ws/firebird
"$bin/make_notes" "$work/notes" "$notes" "$lines" --seed 11 --sql "$work/lookups.sql" --list "$work/list" >/dev/null
isql-fb -q -b -ch UTF8 -u SYSDBA -i "$work/lookups.sql" "$ws/local.fdb" </dev/null >/dev/null
# Memory is measured here, not speed: the databases without forced writes
# keep a run of 10,000 notes short on a busy disk.
gfix -write async -user SYSDBA "$ws/local.fdb"
gfix -write async -user SYSDBA "$ws/second.fdb"
mapfile -t files < <(cd "$work/notes" && ls -1 | grep '\.xml$' | sort)
if ((${#files[@]} != notes)); then
    echo "$0: make_notes wrote ${#files[@]} notes, not $notes" >&2
    exit 1
fi

"$work/bin/Project1" watch --delay 100 >"$work/watch.log" 2>&1 &
watcher=$!

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$watcher/status"; }

# Moves notes [from, to) into the intake folder and waits until they left it.
feed() {
    local from=$1 to=$2 i
    for ((i = from; i < to; i++)); do
        mv "$work/notes/${files[i]}" "$ws/intake/"
    done
    while compgen -G "$ws/intake/*.xml" >/dev/null; do
        if ! kill -0 "$watcher" 2>/dev/null; then
            echo "$0: the watcher ended:" >&2
            tail -5 "$work/watch.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    # One more pass over the empty folder, so that the memory measured is
    # the idle watcher's.
    sleep 0.5
}

feed 0 100
first=$(rss)
echo "after 100 notes: $first kB"
done_=100
every=${EVERY:-1000}
report=$every
while ((done_ < notes)); do
    next=$((done_ + batch))
    ((next > notes)) && next=$notes
    feed "$done_" "$next"
    done_=$next
    if ((done_ >= report || done_ == notes)); then
        echo "after $done_ notes: $(rss) kB"
        while ((report <= done_)); do
            report=$((report + every))
        done
    fi
done
last=$(rss)
kill -TERM "$watcher"
wait "$watcher" || true
watcher=

imported=$(grep -cE '(^| )imported ' "$work/watch.log" || true)
growth=$((last - first))
awk -v g="$growth" -v n="$((notes - 100))" 'BEGIN { printf "growth after the first 100: %d kB (%.3f kB per note)\n", g, g / n }'
echo "imported: $imported of $notes"
status=0
if ((imported != notes)); then
    echo "$0: not every note was imported:" >&2
    grep -vE '(^| )imported ' "$work/watch.log" | tail -5 >&2
    status=1
fi
if ((growth >= 1024)); then
    echo "$0: the watcher grew by 1 MB or more" >&2
    status=1
fi
exit $status
