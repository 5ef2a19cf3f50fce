#!/usr/bin/env bash
# A throwaway PostgreSQL server for tests and benchmarks: its own data folder
# under DIR, a Unix socket in DIR/socket, no TCP port. As root the server runs
# as an unprivileged user (postgres, or nobody), since it refuses root.
#
#   pg-test-server.sh start DIR   prints the connection string on stdout
#   pg-test-server.sh stop DIR    stops it (does nothing when it is not running)
#   pg-test-server.sh resume DIR  starts a stopped server of DIR again, as a
#                                 restart would (tests of a server coming back)
#
# The role avtoreestr_test (superuser, no password, socket only) owns the
# database avtoreestr_test. Every other role must give a password (scram), so
# tests can check a refused login and the password file.
set -euo pipefail

die() { echo "pg-test-server: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: $0 start|stop|resume DIR"
cmd=$1
dir=$(realpath -m "$2")
role=avtoreestr_test
port=5432

bindir() {
    if [ -n "${PG_BINDIR:-}" ]; then
        echo "$PG_BINDIR"
        return
    fi
    local newest
    newest=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
    if [ -n "$newest" ] && [ -x "$newest/initdb" ]; then
        echo "$newest"
    elif command -v initdb >/dev/null; then
        dirname "$(command -v initdb)"
    else
        die "no PostgreSQL server programs found (install the postgresql package, or set PG_BINDIR)"
    fi
}

# The server user when we are root; otherwise ourselves.
server_user() {
    if [ "$(id -u)" -ne 0 ]; then
        id -un
    elif id postgres >/dev/null 2>&1; then
        echo postgres
    else
        echo nobody
    fi
}

as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        local u
        u=$(server_user)
        setpriv --reuid="$u" --regid="$(id -g "$u")" --clear-groups --reset-env -- env PATH=/usr/bin:/bin "$@"
    else
        "$@"
    fi
}

start() {
    local bin user
    bin=$(bindir)
    user=$(server_user)
    mkdir -p "$dir"
    [ ! -e "$dir/data" ] || die "$dir/data already exists; stop that server and give a fresh folder"
    mkdir "$dir/data" "$dir/socket"
    if [ "$(id -u)" -eq 0 ]; then
        chmod 755 "$dir"
        chown "$user:$(id -g "$user")" "$dir/data" "$dir/socket"
    fi
    chmod 700 "$dir/data"
    as_server "$bin/initdb" -D "$dir/data" -U "$role" -E UTF8 --no-locale --auth-local=trust \
        --auth-host=reject --no-sync --no-instructions >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; die "initdb failed"; }
    cat >"$dir/data/pg_hba.conf" <<EOF
local all $role trust
local all all scram-sha-256
EOF
    cat >>"$dir/data/postgresql.conf" <<EOF

# Throwaway test server: socket only. It keeps what it reports committed as
# a real server does (a test that kills a backend or the server must find
# every committed row), so the durability settings are the defaults.
listen_addresses = ''
port = $port
unix_socket_directories = '$dir/socket'
max_connections = 200
shared_buffers = 64MB
fsync = on
synchronous_commit = on
full_page_writes = on
max_parallel_workers_per_gather = 0
EOF
    as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/data/server.log" -w -t 60 start >/dev/null \
        || { tail -n 20 "$dir/data/server.log" >&2 || true; die "the server did not start"; }
    "$bin/psql" -X -q -h "$dir/socket" -p "$port" -U "$role" -d postgres -v ON_ERROR_STOP=1 \
        -c "CREATE DATABASE $role" >/dev/null
    echo "host=$dir/socket port=$port user=$role dbname=$role"
}

resume() {
    [ -d "$dir/data" ] || die "$dir/data has no server to start again"
    [ ! -f "$dir/data/postmaster.pid" ] || die "the server of $dir is running"
    as_server "$(bindir)/pg_ctl" -D "$dir/data" -l "$dir/data/server.log" -w -t 60 start >/dev/null \
        || { tail -n 20 "$dir/data/server.log" >&2 || true; die "the server did not start again"; }
}

stop() {
    [ -f "$dir/data/postmaster.pid" ] || return 0
    as_server "$(bindir)/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
}

case "$cmd" in
    start) start ;;
    stop) stop ;;
    resume) resume ;;
    *) die "usage: $0 start|stop|resume DIR" ;;
esac
