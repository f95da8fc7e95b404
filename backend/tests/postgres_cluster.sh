#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for tests and benchmarks, on a free loopback
# port, with its files in DIR.
#   postgres_cluster.sh start DIR   initdb + pg_ctl start; writes DIR/url (the
#                                   maintenance database's postgresql:// address)
#   postgres_cluster.sh stop DIR    stops it and removes DIR
# PostgreSQL refuses to run as root: as root, the cluster runs as "nobody".
# Commits are not waited for on disk (synchronous_commit=off), the guarantee
# SQLite gives in WAL mode with synchronous=NORMAL: a crash of the backend loses
# nothing committed; a power cut may lose the last moments.
set -euo pipefail
action="${1:-}"
dir="${2:-}"
[ -n "$action" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
[ -x "$bindir/initdb" ] || { echo "PostgreSQL server is not installed (scripts/setup installs it)" >&2; exit 1; }

as_owner=()
if [ "$(id -u)" = 0 ]; then as_owner=(runuser -u nobody --); fi

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case "$action" in
  start)
    if [ -f "$dir/data/postmaster.pid" ]; then "$0" stop "$dir" || true; fi
    rm -rf "$dir"
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    password="$(head -c 24 /dev/urandom | base64 | tr -d '/+=')"
    printf '%s\n' "$password" > "$dir/password"
    [ ${#as_owner[@]} -eq 0 ] || chown -R nobody "$dir"
    "${as_owner[@]}" "$bindir/initdb" -D "$dir/data" -U kelvox --pwfile="$dir/password" --auth=scram-sha-256 \
      -E UTF8 --no-locale > "$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    rm -f "$dir/password"
    for attempt in 1 2 3 4 5; do
      port="$(free_port)"
      if "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
           -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories='' -c synchronous_commit=off -c max_connections=200" \
           start > /dev/null; then
        printf 'postgresql://kelvox:%s@127.0.0.1:%s/postgres\n' "$password" "$port" > "$dir/url"
        chmod 600 "$dir/url"
        echo "PostgreSQL at 127.0.0.1:$port"
        exit 0
      fi
      sleep 0.2
    done
    cat "$dir/server.log" >&2
    exit 1
    ;;
  stop)
    if [ -f "$dir/data/postmaster.pid" ]; then
      "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop > /dev/null
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
