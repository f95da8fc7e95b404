#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for tests and benchmarks, on a free loopback
# port, with its files in DIR.
#   postgres_cluster.sh start DIR   initdb + pg_ctl start; writes DIR/url (the
#                                   maintenance database's postgresql:// address)
#   postgres_cluster.sh stop DIR    stops it and removes DIR
# PostgreSQL refuses to run as root: as root, the cluster runs as "nobody", and
# when "nobody" cannot reach DIR (a private home folder) the cluster's files go
# to a private folder under /tmp that DIR/location names.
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
    "$0" stop "$dir" 2>/dev/null || true
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    home="$dir"
    if [ ${#as_owner[@]} -gt 0 ]; then
      chown nobody "$dir"
      if ! "${as_owner[@]}" test -w "$dir"; then
        home="$(mktemp -d /tmp/kelvox-postgres-XXXXXX)"
        chown nobody "$home"
        printf '%s\n' "$home" > "$dir/location"
      fi
    fi
    password="$(head -c 24 /dev/urandom | base64 | tr -d '/+=')"
    (umask 077; printf '%s\n' "$password" > "$home/password")
    [ ${#as_owner[@]} -eq 0 ] || chown nobody "$home/password"
    "${as_owner[@]}" "$bindir/initdb" -D "$home/data" -U kelvox --pwfile="$home/password" --auth=scram-sha-256 \
      -E UTF8 --no-locale > "$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    rm -f "$home/password"
    for attempt in 1 2 3 4 5; do
      port="$(free_port)"
      if "${as_owner[@]}" "$bindir/pg_ctl" -D "$home/data" -l "$home/server.log" -w -t 60 \
           -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories='' -c synchronous_commit=off -c max_connections=200" \
           start > /dev/null; then
        (umask 077; printf 'postgresql://kelvox:%s@127.0.0.1:%s/postgres\n' "$password" "$port" > "$dir/url")
        echo "PostgreSQL at 127.0.0.1:$port"
        exit 0
      fi
      sleep 0.2
    done
    cat "$home/server.log" >&2
    exit 1
    ;;
  stop)
    home="$dir"
    if [ -f "$dir/location" ]; then home="$(cat "$dir/location")"; fi
    if [ -f "$home/data/postmaster.pid" ]; then
      "${as_owner[@]}" "$bindir/pg_ctl" -D "$home/data" -m fast -w stop > /dev/null
    fi
    [ "$home" = "$dir" ] || rm -rf "$home"
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
