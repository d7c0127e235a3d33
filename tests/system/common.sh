# Shared pieces of the system tests, sourced by each of them: a scratch
# folder, a time limit, processes that are stopped whatever happens, desktop
# folders, delivery notes, and the accounting of what reached the databases
# and the folders.
#
# A test calls sys_start NAME LIMIT "$@" first. That re-runs the test under
# timeout(1), which sends SIGTERM after LIMIT seconds; the EXIT trap then
# stops every watcher (SIGTERM, SIGKILL after 15 s), stops the Firebird
# server when one was started, and removes the scratch folder (kept when
# KEEP_SYSTEM_TEST_DIR=1).
#
# Environment: LOCALDATA_PASSWORD and SKUA_PASSWORD are set to test values
# when unset. The locale is never needed: isql always reads SQL from files
# with the connection character set UTF8.

sys_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

sys_start() {  # NAME LIMIT_SECONDS [BUILD_DIR]
    sys_name=$1
    local limit=$2
    shift 2
    if [[ -z ${SYS_UNDER_TIMEOUT:-} ]]; then
        # timeout signals its whole process group (the test and its watchers;
        # the server has a session of its own and is stopped by the trap).
        SYS_UNDER_TIMEOUT=1 exec timeout --kill-after=30 "$limit" bash "$0" "$@"
    fi
    sys_build=$(cd "${1:-$sys_repo/build}" && pwd)
    for tool in Project1 Project1-faults make_notes; do
        [[ -x $sys_build/bin/$tool ]] || { echo "$sys_name: build $tool first (missing $sys_build/bin/$tool)" >&2; exit 2; }
    done
    command -v isql-fb >/dev/null || { echo "$sys_name: isql-fb is missing" >&2; exit 2; }
    export LOCALDATA_PASSWORD=${LOCALDATA_PASSWORD:-local-test-pw}
    export SKUA_PASSWORD=${SKUA_PASSWORD:-skua-test-pw}
    sys_tmp=$(mktemp -d "${TMPDIR:-/tmp}/$sys_name.XXXXXX")
    sys_pids=()
    sys_server_dir=
    sys_extra_dirs=()  # removed with the scratch folder
    trap sys_cleanup EXIT
    trap 'echo "$sys_name: stopped by a signal (time limit?)" >&2; exit 124' TERM
    trap 'echo "$sys_name: interrupted" >&2; exit 130' INT
}

sys_cleanup() {
    local status=$?
    set +e
    trap - TERM INT
    sys_stop_watchers
    if [[ -n $sys_server_dir ]]; then
        bash "$sys_repo/scripts/firebird-server.sh" stop "$sys_server_dir"
    fi
    if [[ ${KEEP_SYSTEM_TEST_DIR:-0} == 1 ]]; then
        echo "$sys_name: left $sys_tmp ${sys_extra_dirs[*]}"
    else
        rm -rf "$sys_tmp" "${sys_extra_dirs[@]}"
    fi
    exit "$status"
}

# Stops every watcher still running: SIGTERM lets a pass finish; SIGKILL for
# one that has not ended 15 s later. Sets sys_hung to how many had to be
# killed.
sys_stop_watchers() {
    local pid
    sys_hung=0
    for pid in "${sys_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${sys_pids[@]}"; do
        local waited=0
        while kill -0 "$pid" 2>/dev/null && (( waited < 150 )); do
            sleep 0.1
            waited=$((waited + 1))
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid" 2>/dev/null || true
            sys_hung=$((sys_hung + 1))
        fi
        wait "$pid" 2>/dev/null || true
    done
    sys_pids=()
}

# A desktop: a folder with its own executable and ip.txt. The program reads
# ip.txt next to its executable as the system resolves it, so a symbolic link
# would lead back to the build folder: a hard link, or a copy across file
# systems.
# A workspace served by a Firebird server of its own: the workspace in
# $sys_tmp/ws (intake emptied), NOTES notes of LINES lines made with
# make_notes into $sys_tmp/notes (list in $sys_tmp/notes.tsv) with their
# lookup rows put in with the embedded engine before the server holds the
# file, then the server started in $sys_tmp/server. Sets ws, all, port,
# sys_server_dir and FIREBIRD (the server's client root).
sys_server_workspace() {  # NOTES LINES SEED
    ws=$sys_tmp/ws
    bash "$sys_repo/scripts/make-workspace.sh" "$ws" "$sys_tmp/embedded-ip.txt" >/dev/null
    rm -f "$ws"/intake/*.xml
    all=$sys_tmp/notes
    "$sys_build/bin/make_notes" "$all" "$1" "$2" --seed "$3" --sql "$sys_tmp/lookups.sql" --list "$sys_tmp/notes.tsv"
    FIREBIRD=$ws/firebird isql-fb -q -b -ch UTF8 -u SYSDBA -i "$sys_tmp/lookups.sql" "$ws/local.fdb" >/dev/null
    sys_server_dir=$sys_tmp/server
    port=$(bash "$sys_repo/scripts/firebird-server.sh" start "$sys_server_dir" "$ws/second.fdb")
    export FIREBIRD=$sys_server_dir/client
}

# Runs SQL on a database of the server started by sys_server_workspace.
sys_server_sql() {  # DATABASE SQL -> standard output
    local file=$sys_tmp/query.sql
    printf '%s\n' "$2" > "$file"
    bash "$sys_repo/scripts/firebird-server.sh" isql "$sys_server_dir" "$1" -b < "$file"
}

sys_make_desk() {  # DIR IP_LINE
    mkdir -p "$1"
    ln -f "$sys_build/bin/Project1" "$1/Project1" 2>/dev/null || cp "$sys_build/bin/Project1" "$1/Project1"
    printf '%s\n' "$2" > "$1/ip.txt"
}

# Starts `Project1 watch` in DIR (its working folder, whose ip.txt it reads)
# with the environment as it stands; its output goes to DIR/watch.log.
sys_start_watcher() {  # DIR DELAY_MS
    (cd "$1" && exec ./Project1 watch --delay "$2" >>watch.log 2>&1 </dev/null) &
    sys_pids+=($!)
}

# Number of delivery notes (*.xml) in the given folders.
sys_xml_count() {
    local n=0 dir
    for dir in "$@"; do
        n=$((n + $(find "$dir" -maxdepth 1 -name '*.xml' -type f 2>/dev/null | wc -l)))
    done
    echo "$n"
}

# Waits until the folders hold no *.xml or SECONDS have passed; returns 1 on
# the time limit.
sys_wait_empty() {  # SECONDS DIR...
    local until=$((SECONDS + $1))
    shift
    while (( $(sys_xml_count "$@") > 0 )); do
        (( SECONDS < until )) || return 1
        sleep 0.2
    done
}

# The rows that the accounting needs, from isql output: every line that
# starts with the marker R, the marker removed, blanks squeezed.
sys_rows() {
    awk '$1 == "R" { $1 = ""; sub(/^ +/, ""); print }'
}

# SQL that lists header rows and line rows of the local database and calls of
# the second database, one "R key count" line each.
sys_sql_headers="SET HEADING OFF; SELECT 'R', id, COUNT(*) FROM invoice GROUP BY id;"
sys_sql_lines="SET HEADING OFF; SELECT 'R', mid, COUNT(*) FROM items GROUP BY mid;"
sys_sql_calls="SET HEADING OFF; SELECT 'R', PROCNAME, MID, COUNT(*) FROM CALLS GROUP BY PROCNAME, MID;"

# Accounts for one run and prints its figures in one line; returns 1 when
# any figure other than notes, stored and imports is not zero.
#   LABEL       what the line is about
#   LIST        make_notes --list lines of the notes of this run
#   PRISTINE    a folder with the notes as they were written
#   INTAKES     intake folders, blank-separated
#   ARCHIVES    archive folders, blank-separated
#   HEADERS LINES CALLS
#               files of "id count", "mid count", "proc mid count" lines
#   EXTRA       further "name value" figures to print, blank-separated pairs
# The invoice id of a note is a three-character prefix, the one-character
# context and the note's Id_bon_livraison followed by digits: characters 5
# to 13 relate a row to its note.
sys_account() {
    local label=$1 list=$2 pristine=$3 intakes=$4 archives=$5 headers=$6 lines=$7 calls=$8 extra=${9:-}
    local files=$sys_tmp/account.$$
    : > "$files.intake"
    : > "$files.archive"
    : > "$files.odd"
    local dir
    for dir in $intakes; do
        find "$dir" -maxdepth 1 -mindepth 1 -printf '%f\n' >> "$files.intake"
        find "$dir" -maxdepth 1 -mindepth 1 ! -name '*.xml' -printf 'intake %f\n' >> "$files.odd"
    done
    for dir in $archives; do
        (cd "$dir" && find . -maxdepth 1 -type f -name '*.xml' -printf '%f\0' | xargs -0 -r md5sum --) >> "$files.archive"
        find "$dir" -maxdepth 1 -mindepth 1 ! -name '*.xml' -printf 'archive %f\n' >> "$files.odd"
    done
    (cd "$pristine" && cut -f1 "$list" | xargs -r md5sum --) > "$files.pristine"

    awk -v label="$label" -v extra="$extra" '
        FILENAME == ARGV[1] { note[$2] = $1; want[$2] = $4; file[$1] = $2; n++; next }
        FILENAME == ARGV[2] { hash[$2] = $1; next }
        FILENAME == ARGV[3] { inIntake[$1] = 1; next }
        FILENAME == ARGV[4] {
            name = $2; sub(/^\.\//, "", name); base = name
            sub(/ \([0-9]+\)\.xml$/, ".xml", base)
            if (base in file) { if (hash[base] == $1) good[base]++; else bad[base]++ }
            next
        }
        FILENAME == ARGV[5] { odd++; next }
        FILENAME == ARGV[6] { k = substr($1, 5, 9); if (k in note) hdr[k] += $2; else unknown++; next }
        FILENAME == ARGV[7] { k = substr($1, 5, 9); if (k in note) lin[k] += $2; else unknown++; next }
        FILENAME == ARGV[8] { k = substr($2, 5, 9); if (k in note) call[$1 SUBSEP k] += $3; else unknown++; next }
        END {
            for (k in note) {
                f = note[k]
                if (!(k in hdr)) lost++
                else {
                    stored++
                    if (hdr[k] > 1 || lin[k] > want[k]) doubled++
                    else if (lin[k] < want[k]) short++
                }
                for (p = 1; p <= 2; p++) {
                    c = call[(p == 1 ? "DOINVOICE" : "DOINVOICE2") SUBSEP k]
                    if (c == 0) callsMissing++
                    if (c > 1) callsDoubled++
                }
                if (f in inIntake) left++
                if (good[f] == 0) notArchived++
                if (good[f] > 1) archivedTwice++
                if (bad[f] > 0) archiveDiffers++
                if ((f in inIntake) && good[f] > 0) both++
            }
            printf "%s: notes %d, stored %d, lost %d, doubled %d, lines missing %d, calls missing %d, calls doubled %d, unknown rows %d, left in intake %d, not archived %d, archived twice %d, archived copies that differ %d, in both folders %d, other files %d%s\n",
                label, n, stored, lost, doubled, short, callsMissing, callsDoubled, unknown, left, notArchived,
                archivedTwice, archiveDiffers, both, odd, extra
            exit (lost + doubled + short + callsMissing + callsDoubled + unknown + left + notArchived + archivedTwice + archiveDiffers + both + odd > 0)
        }' "$list" "$files.pristine" "$files.intake" "$files.archive" "$files.odd" "$headers" "$lines" "$calls"
    local status=$?
    if [[ -s $files.odd ]]; then
        sed 's/^/    other file: /' "$files.odd" | head -20
    fi
    rm -f "$files".*
    return $status
}
