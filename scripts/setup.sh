#!/usr/bin/env bash
# Usage:
#   setup.sh workspace DIR [--ip-txt FILE] [--cashnolc VALUE] [--salesno VALUE]
#   setup.sh ledger DATABASE [ISQL_ARGS...]
#   setup.sh version DATABASE [ISQL_ARGS...]
#
# Sets up the databases of the delivery-note import for production
# (installed as delivery-note-import-setup).
#
# workspace: creates in DIR, making only what is missing (running it again
# changes nothing):
#   DIR/firebird/   the Firebird root of the embedded engine (FIREBIRD=DIR/firebird;
#                   alias skuamarsh_2002 for DIR/second.fdb)
#   DIR/local.fdb   the local stock database from db/local.sql: empty stock
#                   tables, the program's own tables (the note ledger, at the
#                   program's version), the rights of every user, and one
#                   configs row naming DIR/intake and DIR/archive with the
#                   series values CASHNOLC and SALESNO given (empty otherwise);
#                   no demo rows
#   DIR/second.fdb  the second database from db/second.sql (DOINVOICE, DOINVOICE2
#                   and their rights for the user dba)
#   DIR/intake/, DIR/archive/   empty
# With --ip-txt FILE it also writes FILE (say /etc/delivery-note-import/ip.txt)
# with one line naming DIR/local.fdb.
#
# ledger: adds the program's own tables (NOTE_FILES, NOTE_HANDOFFS, the
# procedure NOTE_HANDOFF_BEGIN and the version table NOTE_LEDGER_VERSION,
# the block "note-files" of db/local.sql) to an existing local stock
# database, whose rows stay as they are, or brings them to the program's
# version. Nothing is done when they are at that version already; a newer
# version is an error.
#
# version: prints the version of the program's tables in DATABASE (0 for
# tables from before versions, "none" without them).
#
# DATABASE is what isql takes: a path, with FIREBIRD naming the workspace's
# root for the embedded engine, or host/port:/path for a server; pass -u and
# -p of the database's owner or SYSDBA as ISQL_ARGS there (default -u SYSDBA,
# enough for the embedded engine). Exit codes: 0 done, 1 failed, 2 usage.
set -euo pipefail

# The data files sit beside this script's real folder: scripts/ and db/ of
# the source tree, or of /usr/share/delivery-note-import when installed.
home=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)
isql=${ISQL:-isql-fb}
me=$(basename "$0")

usage() {
    sed -n '2,5p' "$(readlink -f "${BASH_SOURCE[0]}")" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

die() {
    echo "$me: $*" >&2
    exit 1
}

# The version that db/local.sql gives the program's tables.
program_version() {
    sed -n '/ledger-version: begin/,/ledger-version: end/s/.*INSERT INTO NOTE_LEDGER_VERSION (VERSION) VALUES (\([0-9][0-9]*\)).*/\1/p' \
        "$home/db/local.sql"
}

# Runs SQL (standard input) on DATABASE with ISQL_ARGS; isql reads it from a
# file: from standard input it drops non-ASCII bytes under the C locale.
run_sql() {  # DATABASE ISQL_ARGS...
    local db=$1 script status=0
    shift
    script=$(mktemp "${TMPDIR:-/tmp}/setup.XXXXXX.sql")
    cat > "$script"
    "$isql" -q -b -ch UTF8 "$@" -i "$script" "$db" </dev/null || status=$?
    rm -f "$script"
    return $status
}

# Prints the version of the program's tables: none, 0 (tables without a
# version) or the number.
database_version() {  # DATABASE ISQL_ARGS...
    local db=$1 out
    shift
    out=$(run_sql "$db" "$@" <<'SQL'
SET HEADING OFF;
SELECT 'TABLES', (SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'NOTE_FILES'),
  (SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'NOTE_LEDGER_VERSION') FROM RDB$DATABASE;
SQL
    ) || die "cannot read $db"
    local ledger versioned
    read -r _ ledger versioned < <(grep -E '^TABLES ' <<< "$out")
    if [[ $ledger == 0 ]]; then
        echo none
    elif [[ $versioned == 0 ]]; then
        echo 0
    else
        out=$(run_sql "$db" "$@" <<'SQL'
SET HEADING OFF;
SELECT 'VERSION', COALESCE(MAX(VERSION), 0) FROM NOTE_LEDGER_VERSION;
SQL
        ) || die "cannot read the version of $db"
        grep -E '^VERSION ' <<< "$out" | awk '{print $2}'
    fi
}

isql_args() {  # sets ARGS from the arguments, -u SYSDBA when none
    ARGS=("$@")
    if [[ ${#ARGS[@]} -eq 0 ]]; then
        ARGS=(-u SYSDBA)
    fi
}

cmd_version() {
    [[ $# -ge 1 ]] || usage
    local db=$1
    shift
    isql_args "$@"
    database_version "$db" "${ARGS[@]}"
}

cmd_ledger() {
    [[ $# -ge 1 ]] || usage
    local db=$1 wanted found
    shift
    isql_args "$@"
    wanted=$(program_version)
    [[ -n $wanted ]] || die "no version in $home/db/local.sql"
    found=$(database_version "$db" "${ARGS[@]}")
    if [[ $found == none ]]; then
        { echo "SET BAIL ON;"; sed -n '/note-files: begin/,/note-files: end/p' "$home/db/local.sql"; } \
            | run_sql "$db" "${ARGS[@]}" || die "adding the note ledger to $db failed"
        echo "added the note ledger (version $wanted) to $db"
    elif [[ $found == "$wanted" ]]; then
        echo "the note ledger of $db is at version $wanted already"
    elif (( found > wanted )); then
        die "the note ledger of $db is at version $found, newer than this set-up's $wanted"
    else
        # Version 0: NOTE_FILES and NOTE_HANDOFFS without NOTE_IDS and the
        # version table (or its row). Later versions add their steps here,
        # oldest first.
        if (( found == 0 )); then
            if [[ $(run_sql "$db" "${ARGS[@]}" <<< "SET HEADING OFF; SELECT 'N', COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'NOTE_IDS';" \
                    | awk '/^N /{print $2}') == 0 ]]; then
                { echo "SET BAIL ON;"; sed -n '/note-ids: begin/,/note-ids: end/p' "$home/db/local.sql"; } \
                    | run_sql "$db" "${ARGS[@]}" || die "adding NOTE_IDS to $db failed"
            fi
            if [[ $(run_sql "$db" "${ARGS[@]}" <<< "SET HEADING OFF; SELECT 'N', COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'NOTE_LEDGER_VERSION';" \
                    | awk '/^N /{print $2}') == 0 ]]; then
                { echo "SET BAIL ON;"; sed -n '/ledger-version: begin/,/ledger-version: end/p' "$home/db/local.sql"; } \
                    | run_sql "$db" "${ARGS[@]}" || die "adding the version to $db failed"
            else
                printf 'SET BAIL ON;\nDELETE FROM NOTE_LEDGER_VERSION;\nINSERT INTO NOTE_LEDGER_VERSION (VERSION) VALUES (1);\nCOMMIT;\n' \
                    | run_sql "$db" "${ARGS[@]}" || die "setting the version of $db failed"
            fi
        fi
        echo "brought the note ledger of $db from version $found to $wanted"
    fi
}

sql_text() {  # an SQL string literal, or NULL for an empty value
    local s=$1
    if [[ -z $s ]]; then
        printf 'NULL'
    else
        printf "'%s'" "${s//\'/\'\'}"
    fi
}

cmd_workspace() {
    local positional=() iptxt="" cashnolc="" salesno=""
    while [[ $# -gt 0 ]]; do
        case $1 in
            --ip-txt) [[ $# -ge 2 ]] || usage; iptxt=$2; shift 2 ;;
            --cashnolc) [[ $# -ge 2 ]] || usage; cashnolc=$2; shift 2 ;;
            --salesno) [[ $# -ge 2 ]] || usage; salesno=$2; shift 2 ;;
            -*) usage ;;
            *) positional+=("$1"); shift ;;
        esac
    done
    [[ ${#positional[@]} -eq 1 ]] || usage
    local dir
    dir=$(realpath -m -- "${positional[0]}")
    mkdir -p "$dir"
    bash "$home/scripts/firebird-root.sh" "$dir/firebird" "$dir/second.fdb"
    export FIREBIRD="$dir/firebird"
    mkdir -p "$dir/intake" "$dir/archive"

    if [[ ! -f $dir/local.fdb ]]; then
        local intake=$dir/intake archive=$dir/archive
        if (( ${#intake} > 100 || ${#archive} > 100 )); then
            die "folder paths longer than 100 characters do not fit in configs: $dir"
        fi
        local row
        row="INSERT INTO configs (ID, MYLINK, MYDROPBOX, CASHNOLC, SALESNO)
  VALUES (1, $(sql_text "$intake"), $(sql_text "$archive"), $(sql_text "$cashnolc"), $(sql_text "$salesno"));"
        bash "$home/scripts/create-db.sh" "$dir/local.fdb" "$home/db/local.sql" -- "$row"
        echo "created $dir/local.fdb"
    fi
    if [[ ! -f $dir/second.fdb ]]; then
        bash "$home/scripts/create-db.sh" "$dir/second.fdb" "$home/db/second.sql"
        echo "created $dir/second.fdb"
    fi
    if [[ -n $iptxt ]]; then
        iptxt=$(realpath -m -- "$iptxt")
        if [[ ! -f $iptxt || "$(head -n 1 "$iptxt")" != "$dir/local.fdb" ]]; then
            mkdir -p "$(dirname "$iptxt")"
            printf '%s\n' "$dir/local.fdb" > "$iptxt"
            echo "wrote $iptxt"
        fi
    fi
}

[[ $# -ge 1 ]] || usage
command=$1
shift
case $command in
    workspace) cmd_workspace "$@" ;;
    ledger) cmd_ledger "$@" ;;
    version) cmd_version "$@" ;;
    -h|--help) usage ;;
    *) usage ;;
esac
