#!/usr/bin/env bash
# Usage: bench/import_bench.sh [NOTES [LINES [RUNS]]]
#
# How fast notes go in, against the same work done at its cheapest. Creates
# a workspace in a temporary folder (embedded databases, forced writes on),
# generates NOTES (default 1000) distinct delivery notes of LINES (default
# 20) articles with tests/tools/make_notes, adds the lookup rows they need,
# and then runs each of these RUNS times (default 5, at least 5), each run
# on fresh copies of the two databases and a full intake folder:
#   import    Project1 import over every file (note ledger in use);
#   watch     Project1 watch --delay 100 until the intake folder is empty;
#   baseline  bench/import_baseline: the same work with the same guarantee
#             straight on the client API, one transaction pair a note (see
#             its head);
#   grouped   bench/import_baseline --group 10: the same, up to 10 notes a
#             transaction pair with a savepoint per note, as the importer
#             commits the notes from the intake.
# The runs are interleaved and the order is rotated at every round
# (import watch baseline grouped, watch baseline grouped import, ...), so
# that a slow spell of the shared machine does not fall on one side only.
#
# Prints per side the median notes per second and the median CPU time a
# note (user + system of the process; for the baselines, of their timed
# part), every run's figures, the ratios of the medians
#   ratio importer/baseline: X.XX         (import)
#   ratio watch/baseline: X.XX            (one polling pass)
#   ratio importer/grouped baseline: X.XX
#   ratio watch/grouped baseline: X.XX
# and the importer's time per stage (PROJECT1_STAGE_TIMES) in the import run
# whose rate is the median. The rows that the first run of each side stored
# (invoice and items of the local database, CALLS of the second, without
# SEQNO and times) must be equal, or the script fails.
# Needs a build (BUILD_DIR, default build/). KEEP=1 keeps the temporary
# folder (databases, dumps, logs) and names it at the end.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
notes=${1:-1000}
lines=${2:-20}
runs=${3:-5}
if ! [[ $notes =~ ^[1-9][0-9]*$ && $lines =~ ^[1-9][0-9]*$ && $runs =~ ^[0-9]+$ ]] || ((runs < 5)); then
    echo "usage: $0 [NOTES [LINES [RUNS]]]   (RUNS at least 5)" >&2
    exit 2
fi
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
    if [[ ${KEEP:-} == 1 ]]; then
        echo "kept: $work" >&2
    else
        rm -rf "$work"
    fi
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
cp "$ws/local.fdb" "$work/local.orig"
cp "$ws/second.fdb" "$work/second.orig"
tick=$(getconf CLK_TCK)

fresh() {
    cp "$work/local.orig" "$ws/local.fdb"
    cp "$work/second.orig" "$ws/second.fdb"
    rm -rf "$ws/intake" "$ws/archive"
    mkdir "$ws/intake" "$ws/archive"
    cp "$work"/notes/*.xml "$ws/intake/"
}

# The stored rows, without SEQNO and times, into $work/dump.<side>.
dump() {
    cat >"$work/dump-local.sql" <<'EOF'
set heading off;
select count(*) from invoice;
select count(*) from items;
select id, ref, fdate, fidate, currid, currval, site, sid, ssid, note, subtotal, vat, net, netlc, user_, yesno,
       ftype, currvallc, tsite, job from invoice order by id;
select mid, item, site, frac, allqty, price, vat, vatamount, total, fdate, sid, ftype, currval, currvallc, fidate,
       sttype, tsite from items order by mid, seqno;
EOF
    cat >"$work/dump-second.sql" <<'EOF'
set heading off;
select count(*) from CALLS;
select PROCNAME, MID from CALLS order by MID, SEQNO;
EOF
    {
        isql-fb -q -b -ch WIN1252 -u SYSDBA -i "$work/dump-local.sql" "$ws/local.fdb" </dev/null
        isql-fb -q -b -ch WIN1252 -u SYSDBA -i "$work/dump-second.sql" "$ws/second.fdb" </dev/null
    } >"$work/dump.$1"
}

# "0m1.250s" -> 1.250
seconds_of() { awk '{ split($0, p, /[ms]/); printf "%.3f", p[1] * 60 + p[2] }' <<<"$1"; }

# Each run prints "notes/s CPU-ms-a-note".
run_import() {
    fresh
    local out
    # A subshell whose only child is the importer: `times` gives its CPU.
    if ! out=$(
        start=$EPOCHREALTIME
        PROJECT1_STAGE_TIMES=$work/stages.$1 "$work/bin/Project1" import "$ws"/intake/*.xml \
            >"$work/import.log" 2>&1 || exit 1
        end=$EPOCHREALTIME
        echo "$start $end"
        times >"$work/times"
        tail -1 "$work/times"
    ); then
        echo "$0: import failed:" >&2
        tail -5 "$work/import.log" >&2
        exit 1
    fi
    local span user sys
    span=$(head -1 <<<"$out")
    read -r user sys < <(tail -1 <<<"$out")
    user=$(seconds_of "$user")
    sys=$(seconds_of "$sys")
    [[ -f $work/dump.import ]] || dump import
    awk -v n="$notes" -v u="$user" -v s="$sys" -v span="$span" \
        'BEGIN { split(span, t, " "); printf "%.1f %.2f\n", n / (t[2] - t[1]), 1000 * (u + s) / n }'
}

run_watch() {
    fresh
    local start end stat
    start=$EPOCHREALTIME
    "$work/bin/Project1" watch --delay 100 >"$work/watch.log" 2>&1 &
    watcher=$!
    while compgen -G "$ws/intake/*.xml" >/dev/null; do
        if ! kill -0 "$watcher" 2>/dev/null; then
            echo "$0: watch ended early:" >&2
            tail -5 "$work/watch.log" >&2
            exit 1
        fi
        sleep 0.02
    done
    end=$EPOCHREALTIME
    # utime and stime, in clock ticks (fields 14 and 15).
    stat=$(cat "/proc/$watcher/stat")
    kill -TERM "$watcher"
    wait "$watcher" || true
    watcher=
    [[ -f $work/dump.watch ]] || dump watch
    awk -v n="$notes" -v tick="$tick" -v span="$start $end" -v stat="${stat##*) }" \
        'BEGIN { split(span, t, " "); split(stat, f, " ");
                 printf "%.1f %.2f\n", n / (t[2] - t[1]), 1000 * (f[12] + f[13]) / tick / n }'
}

# import_baseline as side $1 with the options that follow.
run_baseline_as() {
    local side=$1
    shift
    fresh
    local out
    if ! out=$("$bin/import_baseline" "$@" "$ws/local.fdb" "$ws"/intake/*.xml 2>&1); then
        echo "$0: $side failed: $out" >&2
        exit 1
    fi
    if compgen -G "$ws/intake/*.xml" >/dev/null; then
        echo "$0: the $side baseline left files in the intake folder" >&2
        exit 1
    fi
    [[ -f $work/dump.$side ]] || dump "$side"
    lookups=$(sed -n 's/.*, \([0-9.]*\) lookups a note).*/\1/p' <<<"$out")
    echo "$lookups" >"$work/lookups.$side"
    sed -n 's/.*(\([0-9.]*\) notes\/s, \([0-9.]*\) CPU ms a note.*/\1 \2/p' <<<"$out"
}

run_baseline() { run_baseline_as baseline; }
run_grouped() { run_baseline_as grouped --group 10; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

sides=(import watch baseline grouped)
declare -A rate cpu rate_median cpu_median
declare -a import_rates
for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < ${#sides[@]}; k++)); do
        side=${sides[$(((r + k) % ${#sides[@]}))]}
        "run_$side" "$r" >"$work/result"
        read -r nps ms <"$work/result"
        rate[$side]+="$nps "
        cpu[$side]+="$ms "
        if [[ $side == import ]]; then
            import_rates[r]=$nps
        fi
    done
done

printf '%d notes of %d lines, %d runs each, interleaved and rotated\n' "$notes" "$lines" "$runs"
for side in "${sides[@]}"; do
    m=$(tr ' ' '\n' <<<"${rate[$side]}" | grep . | median)
    c=$(tr ' ' '\n' <<<"${cpu[$side]}" | grep . | median)
    printf '%-9s %7.1f notes/s  %6.2f CPU ms a note   (notes/s: %s; CPU ms: %s)\n' "$side" "$m" "$c" \
        "${rate[$side]% }" "${cpu[$side]% }"
    rate_median[$side]=$m
    cpu_median[$side]=$c
done
awk -v a="${rate_median[import]}" -v b="${rate_median[baseline]}" 'BEGIN { printf "ratio importer/baseline: %.2f\n", a / b }'
awk -v a="${rate_median[watch]}" -v b="${rate_median[baseline]}" 'BEGIN { printf "ratio watch/baseline: %.2f\n", a / b }'
awk -v a="${rate_median[import]}" -v b="${rate_median[grouped]}" \
    'BEGIN { printf "ratio importer/grouped baseline: %.2f\n", a / b }'
awk -v a="${rate_median[watch]}" -v b="${rate_median[grouped]}" \
    'BEGIN { printf "ratio watch/grouped baseline: %.2f\n", a / b }'
awk -v a="${cpu_median[import]}" -v b="${cpu_median[baseline]}" -v w="${cpu_median[watch]}" \
    'BEGIN { printf "CPU a note against the baseline: import %.2f, watch %.2f\n", a / b, w / b }'
printf 'baseline lookups a note: %s\n' "$(cat "$work/lookups.baseline")"

# The same rows from every side.
for side in baseline watch grouped; do
    if ! cmp -s "$work/dump.import" "$work/dump.$side"; then
        echo "$0: the rows stored by $side differ from the import's:" >&2
        diff "$work/dump.import" "$work/dump.$side" | head -20 >&2
        exit 1
    fi
done
mapfile -t counts < <(grep -E '^ +[0-9]+ *$' "$work/dump.import" | tr -d ' ')
headers=${counts[0]} items=${counts[1]} calls=${counts[2]}
if ((headers != notes)); then
    echo "$0: the import stored $headers of $notes notes" >&2
    exit 1
fi
printf 'stored rows equal (import, watch, baseline, grouped): %d headers, %d lines, %d calls\n' "$headers" "$items" "$calls"

# Stage times of the median import run.
m=${rate_median[import]}
for ((r = 0; r < runs; r++)); do
    if [[ ${import_rates[r]} == "$m" && -f $work/stages.$r ]]; then
        echo "importer time per stage (median run, $m notes/s; ms a note):"
        awk -v n="$notes" '{ t[$1] += $2 } END { for (s in t) printf "  %-16s %7.2f\n", s, t[s] / n }' \
            "$work/stages.$r" | sort
        break
    fi
done
