#!/usr/bin/env bash
# Checks scripts/setup.sh and the start-up check of the ledger's version:
# a production workspace has empty stock tables, the note ledger at the
# program's version, the users' rights and a configs row, and a second run
# changes nothing; `ledger` adds the program's tables to an existing stock
# database without touching its rows, brings tables of before the version up
# to date, does nothing on a current one and refuses a newer one; Project1,
# pointed at ip.txt by PROJECT1_CONFIG_DIR, says which command to run.
# Usage: setup-test.sh REPO BUILD
set -euo pipefail
unset LANG LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES LC_COLLATE LC_NUMERIC LC_TIME

repo=$1
build=$2
setup=$repo/scripts/setup.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/check.sh"
# One value per line for each row of SQL on DATABASE, embedded, as SYSDBA.
sql() {  # ROOT DATABASE SQL
    printf 'SET HEADING OFF;\n%s\n' "$3" > "$tmp/q.sql"
    FIREBIRD=$1 isql-fb -q -u SYSDBA -i "$tmp/q.sql" "$2" | awk 'NF { $1 = $1; print }'
}

# --- a production workspace
ws=$tmp/prod
bash "$setup" workspace "$ws" --ip-txt "$tmp/etc/ip.txt" --salesno 701000 >/dev/null
check "ip.txt names the local database" test "$(cat "$tmp/etc/ip.txt")" = "$ws/local.fdb"
counts=$(sql "$ws/firebird" "$ws/local.fdb" "SELECT (SELECT COUNT(*) FROM stock) + (SELECT COUNT(*) FROM job) + (SELECT COUNT(*) FROM allstock) + (SELECT COUNT(*) FROM SITES) + (SELECT COUNT(*) FROM invoice) + (SELECT COUNT(*) FROM items) + (SELECT COUNT(*) FROM NOTE_FILES) + (SELECT COUNT(*) FROM NOTE_HANDOFFS) FROM RDB\$DATABASE;")
check "stock tables and ledger empty" test "$counts" = 0
configs=$(sql "$ws/firebird" "$ws/local.fdb" "SELECT MYLINK || '|' || MYDROPBOX || '|' || COALESCE(CASHNOLC, '-') || '|' || SALESNO FROM configs;")
check "one configs row with the folders" test "$configs" = "$ws/intake|$ws/archive|-|701000"
check "the ledger at version 1" test "$(FIREBIRD=$ws/firebird bash "$setup" version "$ws/local.fdb")" = 1
rights=$(sql "$ws/firebird" "$ws/local.fdb" "SELECT COUNT(DISTINCT RDB\$RELATION_NAME) FROM RDB\$USER_PRIVILEGES WHERE RDB\$USER = 'PUBLIC' AND RDB\$RELATION_NAME IN ('CONFIGS', 'STOCK', 'JOB', 'ALLSTOCK', 'SITES', 'INVOICE', 'ITEMS', 'NOTE_FILES', 'NOTE_HANDOFFS', 'NOTE_LEDGER_VERSION', 'NOTE_HANDOFF_BEGIN');")
check "every user's rights on the local tables" test "$rights" = 11
calls=$(sql "$ws/firebird" "$ws/second.fdb" "SELECT COUNT(*) FROM RDB\$USER_PRIVILEGES WHERE RDB\$USER = 'DBA' AND RDB\$PRIVILEGE = 'X';")
check "dba may call both procedures" test "$calls" = 2
check "empty intake and archive" test -d "$ws/intake" -a -d "$ws/archive" -a -z "$(find "$ws/intake" "$ws/archive" -mindepth 1)"
before=$(md5sum "$ws/local.fdb" "$ws/second.fdb" "$tmp/etc/ip.txt")
again=$(bash "$setup" workspace "$ws" --ip-txt "$tmp/etc/ip.txt")
check "a second run changes nothing" test -z "$again" -a "$(md5sum "$ws/local.fdb" "$ws/second.fdb" "$tmp/etc/ip.txt")" = "$before"

# --- an existing stock database with rows and no ledger
old=$tmp/old
bash "$repo/scripts/make-workspace.sh" "$old" "$tmp/old-ip.txt" >/dev/null
export FIREBIRD=$old/firebird
rows="SELECT (SELECT COUNT(*) FROM stock) || ' ' || (SELECT COUNT(*) FROM job) || ' ' || (SELECT COUNT(*) FROM allstock) || ' ' || (SELECT COUNT(*) FROM SITES) || ' ' || (SELECT COUNT(*) FROM configs) FROM RDB\$DATABASE;"
stock_rows=$(sql "$old/firebird" "$old/local.fdb" "$rows")
check "the existing database has rows" grep -qvE '^0 0 0 0' <<< "$stock_rows"
sql "$old/firebird" "$old/local.fdb" "DROP TABLE NOTE_LEDGER_VERSION; DROP TABLE NOTE_IDS; DROP PROCEDURE NOTE_HANDOFF_BEGIN; DROP TABLE NOTE_HANDOFFS; DROP TABLE NOTE_FILES; COMMIT;" >/dev/null
check "no ledger before" test "$(bash "$setup" version "$old/local.fdb")" = none
said=$(bash "$setup" ledger "$old/local.fdb")
check "ledger adds the tables" grep -q "added the note ledger (version 1)" <<< "$said"
check "  at version 1" test "$(bash "$setup" version "$old/local.fdb")" = 1
check "  and the rows stay" test "$(sql "$old/firebird" "$old/local.fdb" "$rows")" = "$stock_rows"
sql "$old/firebird" "$old/local.fdb" "EXECUTE PROCEDURE NOTE_HANDOFF_BEGIN(1, 2, 'h'); COMMIT;" >/dev/null
check "  and the ledger is usable" test "$(sql "$old/firebird" "$old/local.fdb" "SELECT COUNT(*) FROM NOTE_HANDOFFS;")" = 1
check "a current ledger is left alone" grep -q "at version 1 already" <<< "$(bash "$setup" ledger "$old/local.fdb")"

# --- tables of before the version (no NOTE_IDS either): Project1 says what
# to run, ledger mends it
sql "$old/firebird" "$old/local.fdb" "DROP TABLE NOTE_LEDGER_VERSION; DROP TABLE NOTE_IDS; COMMIT;" >/dev/null
mkdir -p "$tmp/conf"
printf '%s\r\n' "$old/local.fdb" > "$tmp/conf/ip.txt"
told=$(PROJECT1_CONFIG_DIR=$tmp/conf "$build/bin/Project1" capture "$repo/samples/BL-DRG-240315001.xml" 2>&1 >/dev/null || true)
check "Project1 says the version and the command" grep -q "is at version 0, this program needs version 1. To bring it up to date, run: delivery-note-import-setup ledger DATABASE" <<< "$told"
check "from version 0" grep -q "from version 0 to 1" <<< "$(bash "$setup" ledger "$old/local.fdb")"
check "  with NOTE_IDS" test "$(sql "$old/firebird" "$old/local.fdb" "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'NOTE_IDS';")" = 1
told=$(PROJECT1_CONFIG_DIR=$tmp/conf "$build/bin/Project1" capture "$repo/samples/BL-DRG-240315001.xml" 2>&1 >/dev/null || true)
check "  then Project1 says nothing of it" bash -c "! grep -qi 'ledger\|NOTE_FILES' <<< \"\$1\"" _ "$told"

# --- a newer ledger is refused
sql "$old/firebird" "$old/local.fdb" "UPDATE NOTE_LEDGER_VERSION SET VERSION = 9; COMMIT;" >/dev/null
status=0
newer=$(bash "$setup" ledger "$old/local.fdb" 2>&1) || status=$?
check "a newer ledger is refused" test "$status" = 1
check "  with its version" grep -q "version 9, newer than this set-up's 1" <<< "$newer"

echo "$failures failed"
test "$failures" -eq 0
