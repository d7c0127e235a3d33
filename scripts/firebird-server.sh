#!/usr/bin/env bash
# Usage:
#   firebird-server.sh start DIR [SECOND_DB] [--port N] [--databases FOLDER]
#                                              start a Firebird 3 server kept in DIR
#   firebird-server.sh stop DIR                stop it (nothing to do when it is not running)
#   firebird-server.sh status DIR              print its port; exit 1 when it is not running
#   firebird-server.sh isql DIR DATABASE [ARG...]
#                                              isql as SYSDBA over the server's port, on
#                                              DATABASE (a path on this machine or an alias),
#                                              connection character set UTF8; reads standard input
#   firebird-server.sh gfix DIR DATABASE ARG...  gfix as SYSDBA over the server's port on DATABASE
#                                              (e.g. -shut full -force 0, then -online normal)
#   firebird-server.sh client DIR PORT SECOND_DB
#                                              only write DIR/client for a server listening
#                                              on PORT of this machine (Debian's firebird3.0
#                                              service: 3050) whose skuamarsh_2002 is SECOND_DB
#
# A real Firebird 3 server (Debian's firebird3.0-server: /usr/sbin/firebird)
# for several desktops, with everything of its own in DIR and nothing written
# outside it. DIR holds:
#   server/         the server's configuration root (FIREBIRD): firebird.conf
#                   with RemoteServicePort = the port (below), RemoteBindAddress
#                   = 127.0.0.1, ServerMode = Super, Srp authentication and user
#                   management, SecurityDatabase = DIR/security3.fdb,
#                   DatabaseAccess = Restrict FOLDER (--databases, default the
#                   folder of SECOND_DB: the workspace), so that no database
#                   file elsewhere is opened through the server; databases.conf
#                   with the alias skuamarsh_2002 for SECONDDB (default
#                   DIR/second.fdb; it need not exist yet)
#   client/         the root for the programs that use the server: select it
#                   with FIREBIRD=DIR/client (see below)
#   admin/          the root of the embedded engine that makes and updates
#                   the security database before the server starts
#   security3.fdb   the server's own security database, made on the first start
#                   from Debian's security.sql, with the users SYSDBA, QUILLWARE
#                   and DBA; every start sets their passwords afresh
#   sysdba.password SYSDBA's password (0600): FIREBIRD_SYSDBA_PASSWORD when set,
#                   otherwise made up on the first start and kept
#   lock/ tmp/ log/ the server's lock files (FIREBIRD_LOCK), sort files, and its
#                   log (firebird3.0.log)
#   port            the port: chosen once (a free one, or --port N) and kept, so
#                   every later start listens on it again; --port N replaces it.
#                   A start whose kept port is taken fails instead of moving.
#   server.pid server.out
#                   the server's process id, its standard output
# start prints the port on standard output. It needs LOCALDATA_PASSWORD (user
# quillware) and SKUA_PASSWORD (user dba), the passwords that the program
# reads. Running start on a DIR whose server runs is an error.
#
# Clients. The program's ip.txt names the local database as
# 127.0.0.1/PORT:/path/local.fdb. The second database is reached through the
# alias skuamarsh_2002, which Firebird 3's client does not expand into a
# host/port:/path string from a databases.conf of its own (the embedded
# engine takes the expanded text for a file name, and the remote provider
# never reads the client's aliases). DIR/client/firebird.conf therefore sets
# Providers = Remote, Loopback and RemoteServicePort = PORT: a name without a
# host goes to localhost:PORT. DIR/client/databases.conf turns the alias
# into the file's path before it leaves (the bare alias would leave made
# absolute in the client's working folder, which a restricted DatabaseAccess
# refuses); the server's own databases.conf has the same alias. Client processes must not open the server's
# database files through an embedded engine while the server runs (Super
# mode holds them), and DIR/client has no embedded engine in its providers.
#
# Not written outside DIR: the server and the embedded isql that makes the
# security database run in a mount namespace of their own in which DIR/log is
# mounted over the engine's compiled-in log folder (/var/log/firebird); where
# that cannot be done (not root), the log goes to that folder when it is
# writable. The lock folder is DIR/lock; the server runs without a guardian.
set -euo pipefail

sys_lib=${FIREBIRD_SYSTEM_LIB:-/usr/lib/x86_64-linux-gnu/firebird/3.0}
sys_etc=${FIREBIRD_SYSTEM_ETC:-/etc/firebird/3.0}
sys_log=${FIREBIRD_SYSTEM_LOG:-/var/log/firebird}
server_bin=${FIREBIRD_SERVER_BIN:-/usr/sbin/firebird}
security_sql=${FIREBIRD_SECURITY_SQL:-/usr/share/firebird/3.0/security.sql}
isql=${ISQL:-isql-fb}
fbsvcmgr=${FBSVCMGR:-fbsvcmgr}

usage() {
    sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

die() {
    echo "firebird-server.sh: $*" >&2
    exit 1
}

# The running server's process id, or nothing: the recorded id counts only
# while it names the Firebird server started with DIR/server as its root.
running_pid() {
    local dir=$1 pid
    [[ -f $dir/server.pid ]] || return 0
    pid=$(<"$dir/server.pid")
    [[ $pid =~ ^[0-9]+$ ]] || return 0
    [[ -r /proc/$pid/environ ]] || return 0
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$(readlink -f "$server_bin")" ]] || return 0
    tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "FIREBIRD=$dir/server" || return 0
    echo "$pid"
}

# Sets OWN_LOG to the command prefix that runs a program with the engine's
# log folder replaced by DIR/log, where a private mount namespace can be had;
# empty otherwise (the program then runs plainly).
own_log_prefix() {  # DIR
    OWN_LOG=()
    if [[ -d $sys_log ]] && unshare --mount --propagation private true 2>/dev/null; then
        OWN_LOG=(unshare --mount --propagation private
                 sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$1/log" "$sys_log")
    fi
}

# An SQL string literal: single quotes doubled.
sql_text() {
    local s=$1
    printf "'%s'" "${s//\'/\'\'}"
}

link_common_pieces() {  # ROOT: message file, plugins, character sets
    local root=$1
    ln -sfn "$sys_lib/plugins" "$root/plugins"
    ln -sfn "$sys_lib/firebird.msg" "$root/firebird.msg"
    cp "$sys_etc/plugins.conf" "$root/plugins.conf"
    cp "$sys_etc/fbintl.conf" "$root/fbintl.conf"
    # A real copy: through a link the engine resolves the module outside the
    # root and every WIN1252 connection fails (see firebird-root.sh).
    mkdir -p "$root/intl"
    cp "$sys_lib/intl/libfbintl.so" "$root/intl/libfbintl.so"
    cp "$sys_etc/fbintl.conf" "$root/intl/fbintl.conf"
}

write_client_root() {  # DIR PORT SECOND_DB
    local dir=$1 port=$2 second=$3
    mkdir -p "$dir/client"
    link_common_pieces "$dir/client"
    cat > "$dir/client/firebird.conf" <<CONF
# Client side of the server at port $port (scripts/firebird-server.sh).
# No embedded engine: a name without a host goes to localhost:$port, where
# the server expands aliases such as skuamarsh_2002.
Providers = Remote, Loopback
RemoteServicePort = $port
AuthClient = Srp
CONF
    # The alias names the file: the client sends that path through
    # Loopback. Sent as the bare alias, the name would reach the server made
    # absolute in the client's working folder, and a server whose
    # DatabaseAccess is restricted refuses it while it checks the mappings.
    cat > "$dir/client/databases.conf" <<CONF
skuamarsh_2002 = $second
CONF
}

write_roots() {  # DIR PORT SECOND_DB DATABASES_FOLDER
    local dir=$1 port=$2 second=$3 databases=$4
    mkdir -p "$dir/server"
    link_common_pieces "$dir/server"
    write_client_root "$dir" "$port" "$second"
    cat > "$dir/server/firebird.conf" <<CONF
# Firebird 3 server of $dir (scripts/firebird-server.sh).
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
ServerMode = Super
AuthServer = Srp
UserManager = Srp
SecurityDatabase = $dir/security3.fdb
TempDirectories = $dir/tmp
# Only the workspace's database files (and aliases naming them).
DatabaseAccess = Restrict $databases
# WireCrypt keeps its defaults (Required here, Enabled in clients): Srp
# gives both sides the key.
CONF
    cat > "$dir/server/databases.conf" <<CONF
# Aliases of this server; clients send the alias, the server expands it.
skuamarsh_2002 = $second
CONF
    # The embedded engine that manages the security database while the
    # server is stopped: the server's settings without the restricted
    # database access, which would refuse DIR/security3.fdb.
    mkdir -p "$dir/admin"
    link_common_pieces "$dir/admin"
    grep -v '^DatabaseAccess' "$dir/server/firebird.conf" > "$dir/admin/firebird.conf"
    : > "$dir/admin/databases.conf"
}

sysdba_password() {  # DIR
    local dir=$1
    if [[ -n ${FIREBIRD_SYSDBA_PASSWORD:-} ]]; then
        printf '%s' "$FIREBIRD_SYSDBA_PASSWORD"
    elif [[ -s $dir/sysdba.password ]]; then
        cat "$dir/sysdba.password"
    else
        local made
        made=$(LC_ALL=C tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 16)
        (umask 077 && printf '%s' "$made" > "$dir/sysdba.password")
        printf '%s' "$made"
    fi
}

# Runs the SQL read from standard input with the embedded engine of
# DIR/admin, which manages DIR/security3.fdb; only while the server is
# stopped. isql reads the SQL from a file: from standard input it drops every
# byte above 127 under the C locale.
embedded_sql() {  # DIR [DATABASE]
    local dir=$1 sql
    shift
    sql=$(mktemp "$dir/tmp/sql.XXXXXX")
    cat > "$sql"
    own_log_prefix "$dir"
    local status=0
    FIREBIRD="$dir/admin" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" \
        "${OWN_LOG[@]}" "$isql" -q -b -ch UTF8 -u SYSDBA -i "$sql" "$@" || status=$?
    rm -f "$sql"
    return $status
}

make_security_database() {  # DIR
    local dir=$1 sec=$1/security3.fdb
    if [[ ! -f $sec ]]; then
        local partial=$sec.partial
        rm -f "$partial"
        # SecurityDatabase names the final file; the engine only needs it
        # when users are managed, below.
        echo "CREATE DATABASE $(sql_text "$partial");" | embedded_sql "$dir" >"$dir/security.log" 2>&1 \
            || { cat "$dir/security.log" >&2; rm -f "$partial"; die "cannot create $sec"; }
        if [[ -f $security_sql ]]; then
            embedded_sql "$dir" "$partial" < "$security_sql" >>"$dir/security.log" 2>&1 \
                || { cat "$dir/security.log" >&2; rm -f "$partial"; die "cannot prepare $sec"; }
        fi
        mv "$partial" "$sec"
    fi
    local sysdba
    sysdba=$(sysdba_password "$dir")
    {
        echo "CREATE OR ALTER USER SYSDBA PASSWORD $(sql_text "$sysdba") USING PLUGIN Srp;"
        echo "CREATE OR ALTER USER QUILLWARE PASSWORD $(sql_text "$LOCALDATA_PASSWORD") USING PLUGIN Srp;"
        echo "CREATE OR ALTER USER DBA PASSWORD $(sql_text "$SKUA_PASSWORD") USING PLUGIN Srp;"
        echo "COMMIT;"
    } | embedded_sql "$dir" "$sec" >>"$dir/security.log" 2>&1 \
        || { cat "$dir/security.log" >&2; die "cannot set the users in $sec"; }
}

# A TCP port that nothing listens on now (the server may still lose it to a
# quicker process: start tries again then).
free_port() {
    local port listening
    listening=$(ss -Htln 2>/dev/null | awk '{print $4}' | sed 's/.*://' || true)
    for _ in $(seq 50); do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        if ! grep -qx "$port" <<< "$listening"; then
            echo "$port"
            return 0
        fi
    done
    die "no free port found"
}

# Asks the service manager, which answers whatever DatabaseAccess allows.
server_answers() {  # DIR PORT
    local dir=$1 port=$2
    FIREBIRD="$dir/client" ISC_USER=SYSDBA ISC_PASSWORD=$(sysdba_password "$dir") \
        "$fbsvcmgr" "127.0.0.1/$port:service_mgr" -info_server_version >/dev/null 2>&1
}

port_in_use() {  # PORT
    ss -Htln "sport = :$1" 2>/dev/null | grep -q .
}

cmd_start() {
    local positional=() wanted_port="" databases=""
    while [[ $# -gt 0 ]]; do
        case $1 in
            --port) [[ $# -ge 2 ]] || usage; wanted_port=$2; shift 2 ;;
            --databases) [[ $# -ge 2 ]] || usage; databases=$2; shift 2 ;;
            -*) usage ;;
            *) positional+=("$1"); shift ;;
        esac
    done
    [[ ${#positional[@]} -ge 1 && ${#positional[@]} -le 2 ]] || usage
    mkdir -p "${positional[0]}"
    local dir second
    dir=$(cd "${positional[0]}" && pwd -P)
    second=${positional[1]:-$dir/second.fdb}
    [[ $second == /* ]] || die "SECOND_DB must be an absolute path: $second"
    if [[ -z $databases ]]; then
        databases=$(dirname "$second")
    fi
    [[ $databases == /* ]] || die "the databases folder must be an absolute path: $databases"
    [[ $databases != *";"* ]] || die "the databases folder must not contain ';': $databases"
    if [[ -n $wanted_port ]]; then
        [[ $wanted_port =~ ^[0-9]+$ && $wanted_port -ge 1 && $wanted_port -le 65535 ]] \
            || die "--port wants a port number: $wanted_port"
    fi
    [[ -n ${LOCALDATA_PASSWORD:-} ]] || die "LOCALDATA_PASSWORD must be set (password of quillware)"
    [[ -n ${SKUA_PASSWORD:-} ]] || die "SKUA_PASSWORD must be set (password of dba)"
    [[ -x $server_bin ]] || die "missing $server_bin (is firebird3.0-server installed?)"
    for f in "$sys_etc/plugins.conf" "$sys_etc/fbintl.conf" "$sys_lib/firebird.msg" \
             "$sys_lib/plugins" "$sys_lib/intl/libfbintl.so"; do
        [[ -e $f ]] || die "missing $f (is firebird3.0-server-core installed?)"
    done
    [[ -z $(running_pid "$dir") ]] || die "a server runs already in $dir (port $(cat "$dir/port"))"

    mkdir -p "$dir/lock" "$dir/tmp" "$dir/log"
    rm -f "$dir/server.pid"

    # The port is chosen once and kept: the desktops' ip.txt name it. Only a
    # port picked here may be given up for another when the server cannot
    # have it.
    local port="" fixed=1
    if [[ -n $wanted_port ]]; then
        port=$wanted_port
    elif [[ -s $dir/port && $(<"$dir/port") =~ ^[0-9]+$ ]]; then
        port=$(<"$dir/port")
    else
        fixed=0
    fi

    local pid tries
    for tries in 1 2 3 4 5; do
        if (( fixed )); then
            ! port_in_use "$port" || die "port $port (kept in $dir/port) is in use by another process; free it, or choose another port with --port N (every ip.txt naming $port must follow)"
        else
            port=$(free_port)
        fi
        write_roots "$dir" "$port" "$second" "$databases"
        if [[ $tries -eq 1 ]]; then
            make_security_database "$dir"
        fi
        # The port comes from firebird.conf only: given with -p as well, the
        # server listens on every address, whatever RemoteBindAddress says.
        # setsid: the server leaves the caller's process group and terminal,
        # so that a Ctrl+C meant for the caller does not reach it. Started as
        # a background job of a shell without job control, setsid, unshare
        # and sh each replace themselves, so $! is the server's own id.
        own_log_prefix "$dir"
        FIREBIRD="$dir/server" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" \
            setsid "${OWN_LOG[@]}" "$server_bin" \
            >"$dir/server.out" 2>&1 </dev/null &
        pid=$!
        echo "$pid" > "$dir/server.pid"
        for _ in $(seq 100); do
            if ! kill -0 "$pid" 2>/dev/null; then
                break
            fi
            if [[ -n $(running_pid "$dir") ]] && server_answers "$dir" "$port"; then
                echo "$port" > "$dir/port"
                echo "$port"
                return 0
            fi
            sleep 0.2
        done
        # Dead (the port was taken meanwhile) or mute: stop it; a port of our
        # own choosing may be swapped for another.
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        rm -f "$dir/server.pid"
        (( fixed )) && break
    done
    cat "$dir/server.out" >&2 || true
    die "the server did not start on port $port; see $dir/server.out and $dir/log"
}

cmd_client() {
    [[ $# -eq 3 && $2 =~ ^[0-9]+$ && $3 == /* ]] || usage
    mkdir -p "$1"
    local dir
    dir=$(cd "$1" && pwd -P)
    write_client_root "$dir" "$2" "$3"
    echo "$dir/client"
}

cmd_stop() {
    [[ $# -eq 1 ]] || usage
    [[ -d $1 ]] || return 0
    local dir pid
    dir=$(cd "$1" && pwd -P)
    pid=$(running_pid "$dir")
    if [[ -n $pid ]]; then
        # SIGTERM lets the server close its databases; SIGKILL after 20 s.
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 200); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "firebird-server.sh: the server did not stop within 20 s; killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    # The port stays in DIR/port for the next start.
    rm -f "$dir/server.pid"
}

cmd_status() {
    [[ $# -eq 1 ]] || usage
    [[ -d $1 ]] || exit 1
    local dir
    dir=$(cd "$1" && pwd -P)
    [[ -n $(running_pid "$dir") && -f $dir/port ]] || exit 1
    cat "$dir/port"
}

cmd_isql() {
    [[ $# -ge 2 ]] || usage
    local dir port db=$2
    dir=$(cd "$1" && pwd -P)
    shift 2
    port=$(cmd_status "$dir") || die "no server runs in $dir"
    # From a file, not from standard input: see embedded_sql.
    local sql status=0
    sql=$(mktemp "$dir/tmp/sql.XXXXXX")
    cat > "$sql"
    ISC_PASSWORD=$(sysdba_password "$dir") FIREBIRD="$dir/client" \
        "$isql" -q -ch UTF8 -u SYSDBA "$@" -i "$sql" "127.0.0.1/$port:$db" || status=$?
    rm -f "$sql"
    return $status
}

cmd_gfix() {
    [[ $# -ge 3 ]] || usage
    local dir port db=$2
    dir=$(cd "$1" && pwd -P)
    shift 2
    port=$(cmd_status "$dir") || die "no server runs in $dir"
    ISC_PASSWORD=$(sysdba_password "$dir") FIREBIRD="$dir/client" \
        gfix -user SYSDBA "$@" "127.0.0.1/$port:$db"
}

[[ $# -ge 1 ]] || usage
command=$1
shift
case $command in
    start) cmd_start "$@" ;;
    stop) cmd_stop "$@" ;;
    status) cmd_status "$@" ;;
    isql) cmd_isql "$@" ;;
    gfix) cmd_gfix "$@" ;;
    client) cmd_client "$@" ;;
    *) usage ;;
esac
