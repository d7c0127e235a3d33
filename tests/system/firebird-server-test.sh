#!/usr/bin/env bash
# Checks scripts/firebird-server.sh: a server started in a scratch folder
# answers on its port for quillware and for dba (through the alias, from the
# client root), keeps accented text across the wire without any locale, and
# refuses a wrong password; a second start is refused; stop ends the process
# and a second stop is harmless; a restart listens on the same port, --port
# moves it for good, a second server cannot take a kept port; a database file
# outside the workspace's folder is refused. The servers are
# stopped whatever happens.
# Usage: firebird-server-test.sh REPO
set -euo pipefail
unset LANG LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES LC_COLLATE LC_NUMERIC LC_TIME

repo=$1
script=$repo/scripts/firebird-server.sh
tmp=$(mktemp -d)
other=$(mktemp -d)
# The server's folder outside the workspace's ($tmp, where the databases are).
home=$(mktemp -d)
dir=$home/server
trap 'bash "$script" stop "$dir" || true; bash "$script" stop "$other/server" || true; rm -rf "$tmp" "$other" "$home"' EXIT
export LOCALDATA_PASSWORD="l0cal'pw" SKUA_PASSWORD=skua-pw
source "$(dirname "${BASH_SOURCE[0]}")/../support/check.sh"
client_isql() {  # USER PASSWORD DATABASE SQL
    printf '%s\n' "$4" > "$tmp/q.sql"
    FIREBIRD=$dir/client isql-fb -q -ch UTF8 -u "$1" -p "$2" -i "$tmp/q.sql" "$3" 2>&1 || true
}

port=$(bash "$script" start "$dir" "$tmp/second.fdb")
check "start prints a port" grep -qE '^[0-9]+$' <<< "$port"
check "status says the port" test "$(bash "$script" status "$dir")" = "$port"
check "listens on 127.0.0.1 only" test "$(ss -Htln "sport = :$port" | awk '{print $4}')" = "127.0.0.1:$port"
pid=$(cat "$dir/server.pid")
check "the server has the folder's root" grep -qxF "FIREBIRD=$dir/server" <(tr '\0' '\n' < "/proc/$pid/environ")
check "its own security database" test -f "$dir/security3.fdb"

printf "CREATE DATABASE '127.0.0.1/%s:%s' DEFAULT CHARACTER SET WIN1252;\nCREATE TABLE t (a VARCHAR(20));\nINSERT INTO t VALUES ('P\xc3\xa9diatrie');\nGRANT SELECT ON t TO quillware;\nGRANT SELECT ON t TO dba;\nCOMMIT;\n" \
    "$port" "$tmp/second.fdb" > "$tmp/create.sql"
ISC_PASSWORD=$(cat "$dir/sysdba.password") FIREBIRD=$dir/client \
    isql-fb -q -b -ch UTF8 -u SYSDBA -i "$tmp/create.sql" >/dev/null 2>&1 || true
check "SYSDBA made the database through the server" test -f "$tmp/second.fdb"

as_quillware=$(client_isql quillware "$LOCALDATA_PASSWORD" "127.0.0.1/$port:$tmp/second.fdb" \
    "SET HEADING OFF; SELECT 'R', a, OCTET_LENGTH(a), CURRENT_USER FROM t;")
check "quillware over the port, accents kept" grep -qE "^R +Pédiatrie +9 +QUILLWARE" <<< "$as_quillware"
as_dba=$(client_isql dba "$SKUA_PASSWORD" skuamarsh_2002 \
    "SET HEADING OFF; SELECT 'R', a, rdb\$get_context('SYSTEM', 'NETWORK_PROTOCOL') FROM t;")
check "dba through the alias, over TCP" grep -qE "^R +Pédiatrie +TCPv4" <<< "$as_dba"
wrong=$(client_isql quillware wrong "127.0.0.1/$port:$tmp/second.fdb" "SELECT 1 FROM RDB\$DATABASE;")
check "a wrong password is refused" grep -q "user name and password are not defined" <<< "$wrong"

check "a second start is refused" bash -c "! bash '$script' start '$dir' 2>/dev/null"
bash "$script" stop "$dir"
check "stop ends the server" bash -c "! kill -0 $pid 2>/dev/null"
check "status says it is stopped" bash -c "! bash '$script' status '$dir'"
check "a second stop is harmless" bash "$script" stop "$dir"

# A database file of another folder, copied while no server holds it.
cp "$tmp/second.fdb" "$other/elsewhere.fdb"

again=$(bash "$script" start "$dir" "$tmp/second.fdb")
check "a restart keeps the port" test "$again" = "$port"
check "the restarted server listens on it" test "$(ss -Htln "sport = :$port" | awk '{print $4}')" = "127.0.0.1:$port"
# First attachment after the restart, from a folder outside the workspace:
# the alias must pass the restricted access check.
alias_first=$(cd / && client_isql dba "$SKUA_PASSWORD" skuamarsh_2002 "SET HEADING OFF; SELECT 'R', a FROM t;")
check "dba through the alias first, from another folder" grep -qE "^R +Pédiatrie" <<< "$alias_first"
still=$(client_isql quillware "$LOCALDATA_PASSWORD" "127.0.0.1/$port:$tmp/second.fdb" "SET HEADING OFF; SELECT 'R', a FROM t;")
check "the workspace's database after the restart" grep -qE "^R +Pédiatrie" <<< "$still"
refused=$(client_isql quillware "$LOCALDATA_PASSWORD" "127.0.0.1/$port:$other/elsewhere.fdb" "SET HEADING OFF; SELECT 'R', a FROM t;")
check "a database file in another folder is refused" grep -q "is not allowed" <<< "$refused"
check "  and nothing of it is read" bash -c "! grep -q Pédiatrie <<< \"\$1\"" _ "$refused"

# A client root of its own for the same server (as for Debian's service).
bash "$script" client "$other/desk" "$port" "$tmp/second.fdb" >/dev/null
via_client=$(cd / && printf "SET HEADING OFF; SELECT 'R', a FROM t;\n" > "$tmp/c.sql" \
    && FIREBIRD=$other/desk/client isql-fb -q -ch UTF8 -u dba -p "$SKUA_PASSWORD" -i "$tmp/c.sql" skuamarsh_2002 2>&1 || true)
check "client writes a root that reaches the server's alias" grep -qE "^R +Pédiatrie" <<< "$via_client"

taken=$(bash "$script" start "$other/server" "$other/second.fdb" --port "$port" 2>&1 >/dev/null || true)
check "a second server cannot take a kept port" grep -q "port $port .* in use" <<< "$taken"
check "  and does not run" bash -c "! bash '$script' status '$other/server'"
check "the first server still answers" test "$(bash "$script" status "$dir")" = "$port"

bash "$script" stop "$dir"
# A port nothing listens on: the other folder's server tried it and left.
new_port=$((port == 65000 ? 64999 : 65000))
while ss -Htln "sport = :$new_port" | grep -q .; do new_port=$((new_port - 1)); done
moved=$(bash "$script" start "$dir" "$tmp/second.fdb" --port "$new_port")
check "--port N chooses the port" test "$moved" = "$new_port"
bash "$script" stop "$dir"
kept=$(bash "$script" start "$dir" "$tmp/second.fdb")
check "the chosen port is kept" test "$kept" = "$new_port"
bash "$script" stop "$dir"

echo "$failures failed"
test "$failures" -eq 0
