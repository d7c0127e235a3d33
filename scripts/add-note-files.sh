#!/usr/bin/env bash
# Usage: add-note-files.sh DATABASE [ISQL_ARGS...]
#
# Adds the program's own tables (NOTE_FILES, NOTE_HANDOFFS and the procedure
# NOTE_HANDOFF_BEGIN, the block between "note-files: begin" and
# "note-files: end" of db/local.sql) to an existing local database, so that
# several desktops importing into it take each note exactly once. DATABASE is
# what isql takes (a path, with FIREBIRD set to the workspace's root for the
# embedded engine, or host/port:/path for a server; then pass -u and -p
# of the database's owner or SYSDBA as ISQL_ARGS). Without these tables the
# program imports as before and says so at start-up.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 DATABASE [ISQL_ARGS...]" >&2
    exit 2
fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
db=$1
shift
args=("$@")
if [[ ${#args[@]} -eq 0 ]]; then
    args=(-u SYSDBA)
fi

script=$(mktemp "${TMPDIR:-/tmp}/note-files.XXXXXX.sql")
trap 'rm -f "$script"' EXIT
{
    echo "SET BAIL ON;"
    sed -n '/note-files: begin/,/note-files: end/p' "$repo/db/local.sql"
} >"$script"
# From a file: isql's line editor drops non-ASCII input under the C locale.
isql-fb -q -b -ch UTF8 "${args[@]}" -i "$script" "$db" </dev/null
echo "note files added to $db"
