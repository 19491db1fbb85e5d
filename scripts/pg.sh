#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests and benchmarks, from Debian's postgresql package.
#
#   eval "$(bash scripts/pg.sh start)"   # prints the export lines for CHOUHAO_TEST_PG and CHOUHAO_PG_DIR
#   bash scripts/pg.sh stop DIR          # stops the server and removes its folder
#
# The server keeps everything in one temporary folder: data, Unix socket, a self-signed certificate
# for TLS on a loopback port. Socket connections are trusted; loopback connections need the
# password of user "chouhao" (printed as CHOUHAO_TEST_PG_PASSWORD) and may use TLS. The server
# refuses to run as root, so under root it runs as "nobody".
set -euo pipefail

PGBIN="${CHOUHAO_PGBIN:-/usr/lib/postgresql/15/bin}"

as_server() {
    if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}

start() {
    local dir port password
    dir="$(mktemp -d "${TMPDIR:-/tmp}/chouhao-pg.XXXXXX")"
    chmod 755 "$dir"
    [ "$(id -u)" = 0 ] && chown nobody "$dir"
    password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
    echo "$password" > "$dir/pwfile"
    [ "$(id -u)" = 0 ] && chown nobody "$dir/pwfile"
    as_server "$PGBIN/initdb" -D "$dir/data" -U chouhao -E UTF8 --locale=C.UTF-8 --pwfile="$dir/pwfile" \
        --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
    rm -f "$dir/pwfile"
    as_server openssl req -new -x509 -days 2 -nodes -subj /CN=localhost -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -keyout "$dir/data/server.key" \
        -out "$dir/data/server.crt" >/dev/null 2>&1
    chmod 600 "$dir/data/server.key"
    cp "$dir/data/server.crt" "$dir/root.crt"
    chmod 644 "$dir/root.crt"
    # A free loopback port: try a few at random.
    for _ in 1 2 3 4 5 6 7 8; do
        port=$((20000 + RANDOM % 30000))
        # The data are thrown away at the end: no fsync, which keeps the tests quick.
        if as_server "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start \
            -o "-k $dir -p $port -h 127.0.0.1 -c ssl=on -c fsync=off -c max_connections=60" >/dev/null 2>&1; then
            echo "export CHOUHAO_PG_DIR='$dir'"
            echo "export CHOUHAO_TEST_PG='host=$dir port=$port dbname=postgres user=chouhao'"
            echo "export CHOUHAO_TEST_PG_TCP='host=127.0.0.1 port=$port dbname=postgres user=chouhao'"
            echo "export CHOUHAO_TEST_PG_PASSWORD='$password'"
            echo "export CHOUHAO_TEST_PG_ROOTCERT='$dir/root.crt'"
            return 0
        fi
    done
    cat "$dir/server.log" >&2 || true
    rm -rf "$dir"
    echo "pg.sh: the server did not start" >&2
    exit 1
}

stop() {
    local dir="${1:?usage: pg.sh stop DIR}"
    case "$dir" in */chouhao-pg.*) ;; *) echo "pg.sh: not a server folder: $dir" >&2; exit 1 ;; esac
    [ -d "$dir/data" ] && as_server "$PGBIN/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
}

case "${1:-}" in
    start) start ;;
    stop) stop "${2:-}" ;;
    *) echo "usage: pg.sh start | stop DIR" >&2; exit 2 ;;
esac
