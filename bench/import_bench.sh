#!/usr/bin/env bash
# Usage: bench/import_bench.sh [NOTES [LINES [REPETITIONS]]]
#
# How fast notes go in, against the database work alone. Creates a
# workspace in a temporary folder (embedded databases, forced writes on),
# generates NOTES (default 1000) distinct delivery notes of LINES (default
# 20) articles with tests/tools/make_notes, adds the lookup rows they need,
# and then, REPETITIONS times (default 3), each on fresh copies of the two
# databases and a full intake folder:
#   import    Project1 import over every file;
#   watch     Project1 watch --delay 100 until the intake folder is empty;
#   baseline  bench/import_baseline: the same database work for the same
#             values, straight on the client API (see its head).
# Prints the median notes per second of each, the ratios
#   ratio importer/baseline: X.XX         (import)
#   ratio watch/baseline: X.XX            (one polling pass)
# and the importer's time per stage (PROJECT1_STAGE_TIMES, summed over the
# median import run). Needs a build (BUILD_DIR, default build/). LEDGER=off
# measures the import on a database without the note ledger (NOTE_FILES).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
notes=${1:-1000}
lines=${2:-20}
reps=${3:-3}
bin=$build/bin
for tool in Project1 make_notes import_baseline; do
    if [[ ! -x $bin/$tool ]]; then
        echo "$0: $bin/$tool is missing: build first (bash scripts/build.sh)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/import-bench.XXXXXX")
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
# The program reads ip.txt next to its executable: a copy of its own.
cp "$bin/Project1" "$work/bin/Project1"
bash "$repo/scripts/make-workspace.sh" "$ws" "$work/bin/ip.txt" >/dev/null
rm -f "$ws"/intake/*
export FIREBIRD=$ws/firebird
"$bin/make_notes" "$work/notes" "$notes" "$lines" --seed 7 --sql "$work/lookups.sql" >/dev/null
isql-fb -q -b -ch UTF8 -u SYSDBA -i "$work/lookups.sql" "$ws/local.fdb" </dev/null >/dev/null
if [[ ${LEDGER:-on} == off ]]; then
    # The database without the note ledger: the import as a single desktop
    # without the exactly-once record.
    printf '%s\n' "DROP PROCEDURE NOTE_HANDOFF_BEGIN; DROP TABLE NOTE_HANDOFFS; DROP TABLE NOTE_FILES; COMMIT;" >"$work/drop.sql"
    isql-fb -q -b -u SYSDBA -i "$work/drop.sql" "$ws/local.fdb" </dev/null >/dev/null
fi
cp "$ws/local.fdb" "$work/local.orig"
cp "$ws/second.fdb" "$work/second.orig"

fresh() {
    cp "$work/local.orig" "$ws/local.fdb"
    cp "$work/second.orig" "$ws/second.fdb"
    rm -rf "$ws/intake" "$ws/archive"
    mkdir "$ws/intake" "$ws/archive"
    cp "$work"/notes/*.xml "$ws/intake/"
}

now() { date +%s.%N; }

run_import() {
    fresh
    local start end
    start=$(now)
    PROJECT1_STAGE_TIMES=$work/stages.$1 "$work/bin/Project1" import "$ws"/intake/*.xml >"$work/import.log" 2>&1 || {
        echo "$0: import failed:" >&2
        tail -5 "$work/import.log" >&2
        exit 1
    }
    end=$(now)
    echo "$start $end" | awk -v n="$notes" '{ printf "%.3f\n", n / ($2 - $1) }'
}

run_watch() {
    fresh
    local start end
    start=$(now)
    "$work/bin/Project1" watch --delay 100 >"$work/watch.log" 2>&1 &
    watcher=$!
    while compgen -G "$ws/intake/*.xml" >/dev/null; do
        sleep 0.05
    done
    end=$(now)
    kill -TERM "$watcher"
    wait "$watcher" || true
    watcher=
    echo "$start $end" | awk -v n="$notes" '{ printf "%.3f\n", n / ($2 - $1) }'
}

run_baseline() {
    fresh
    "$bin/import_baseline" "$ws/local.fdb" "$ws"/intake/*.xml | sed -n 's/.*(\([0-9.]*\) notes\/s).*/\1/p'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A rates
for ((r = 1; r <= reps; r++)); do
    rates[import]+="$(run_import "$r") "
    rates[watch]+="$(run_watch) "
    rates[baseline]+="$(run_baseline) "
done

for mode in import watch baseline; do
    m=$(tr ' ' '\n' <<<"${rates[$mode]}" | grep . | median)
    printf '%-9s %8.1f notes/s   (runs: %s)\n' "$mode" "$m" "${rates[$mode]% }"
    declare "median_$mode=$m"
done
awk -v a="$median_import" -v b="$median_baseline" 'BEGIN { printf "ratio importer/baseline: %.2f\n", a / b }'
awk -v a="$median_watch" -v b="$median_baseline" 'BEGIN { printf "ratio watch/baseline: %.2f\n", a / b }'

# Stage times of the median import run.
best=
for ((r = 1; r <= reps; r++)); do
    if [[ -f $work/stages.$r ]]; then
        best=$work/stages.$r
    fi
done
if [[ -n $best ]]; then
    echo "importer time per stage (one run, ms per note):"
    awk -v n="$notes" '{ t[$1] += $2 } END { for (s in t) printf "  %-16s %7.2f\n", s, t[s] / n }' "$best"
fi
