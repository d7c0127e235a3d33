#!/usr/bin/env bash
# Usage: create-db.sh DBFILE SQLFILE... [-- EXTRA_SQL]
#
# Creates the Firebird database DBFILE (absolute path, must not exist) with
# DEFAULT CHARACTER SET WIN1252 and runs the SQL files in order, then
# EXTRA_SQL if given, in one isql session with the connection character set
# UTF8 (the SQL files are UTF-8). Uses the embedded engine: FIREBIRD must
# name a configuration root made by firebird-root.sh.
# The file is built under a temporary name and renamed when complete, so a
# failed run leaves no DBFILE behind. Exits non-zero on any SQL error.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: $0 DBFILE SQLFILE... [-- EXTRA_SQL]" >&2
    exit 2
fi
if [[ -z ${FIREBIRD:-} || ! -f $FIREBIRD/firebird.conf ]]; then
    echo "$0: FIREBIRD must name a Firebird root (see firebird-root.sh)" >&2
    exit 2
fi
db=$1
shift
if [[ $db != /* ]]; then
    echo "$0: DBFILE must be an absolute path: $db" >&2
    exit 2
fi
if [[ -e $db ]]; then
    echo "$0: $db exists already" >&2
    exit 1
fi
sqlfiles=()
extra=""
while [[ $# -gt 0 ]]; do
    if [[ $1 == -- ]]; then
        extra=${2:-}
        break
    fi
    sqlfiles+=("$1")
    shift
done

isql=${ISQL:-isql-fb}
tmpdb="$db.partial.$$"
# A single quote in the path would end the SQL literal.
if [[ $tmpdb == *"'"* ]]; then
    echo "$0: a database path must not contain a single quote: $db" >&2
    exit 2
fi
rm -f "$tmpdb"
trap 'rm -f "$tmpdb"' EXIT

# isql reads a file given with -i byte for byte; fed through standard input
# it goes through a line editor that drops every non-ASCII byte under the C
# locale.
script="$tmpdb.sql"
trap 'rm -f "$tmpdb" "$script"' EXIT
{
    echo "SET SQL DIALECT 3;"
    echo "SET NAMES UTF8;"
    echo "SET BAIL ON;"
    echo "CREATE DATABASE '$tmpdb' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;"
    for f in "${sqlfiles[@]}"; do
        cat "$f"
        echo
    done
    if [[ -n $extra ]]; then
        echo "$extra"
    fi
    echo "COMMIT;"
} >"$script"
"$isql" -q -b -ch UTF8 -u SYSDBA -i "$script" </dev/null >"$tmpdb.log" 2>&1 || {
    cat "$tmpdb.log" >&2
    rm -f "$tmpdb.log"
    echo "$0: creating $db failed" >&2
    exit 1
}
# isql may report an error and still exit 0 in some modes; its log tells.
if grep -q -E '^(Statement failed|SQLSTATE|Dynamic SQL Error|unsuccessful)' "$tmpdb.log"; then
    cat "$tmpdb.log" >&2
    rm -f "$tmpdb.log"
    echo "$0: creating $db failed" >&2
    exit 1
fi
rm -f "$tmpdb.log" "$script"
mv "$tmpdb" "$db"
trap - EXIT
