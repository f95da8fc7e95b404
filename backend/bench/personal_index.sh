#!/usr/bin/env bash
# Load benchmark: requests per second and p99 latency of POST /pcapi/personal/index
# with a valid session token, under concurrent loopback load from wrk, on SQLite
# and on PostgreSQL in one run, side by side. PostgreSQL is a throw-away cluster
# on a free loopback port (backend/tests/postgres_cluster.sh), reached over TCP.
#   backend/bench/personal_index.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [STORES]
# STORES: "sqlite postgresql" (default), or either one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-10}"
connections="${3:-32}"
stores="${4:-sqlite postgresql}"
bin="$build/bin/kelvox-backend"
cluster="$root/backend/tests/postgres_cluster.sh"
[ -x "$bin" ] || { echo "no $bin: build the kelvox-backend target first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }

work="$(mktemp -d)"
chmod 755 "$work"  # the cluster may run as an unprivileged user
backend=""
pg_started=""
cleanup() {
  if [ -n "$backend" ]; then kill "$backend" 2>/dev/null && wait "$backend" 2>/dev/null || true; fi
  if [ -n "$pg_started" ]; then "$cluster" stop "$work/pg" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
printf '{"storageAccessKey":"%s","storageSecretKey":"%s","evalAppSecret":"0123456789abcdef"}' \
  "$(head -c 30 /dev/urandom | base64 | tr -d '/+=' | head -c 40)" \
  "$(head -c 30 /dev/urandom | base64 | tr -d '/+=' | head -c 40)" > "$work/secrets.json"

# Runs one backend on the given store and loads it; prints "rps p99 non2xx"
# (wrk's own report goes to stderr).
measure() {
  local name="$1"; shift
  local data="$work/data-$name"
  mkfifo "$work/out-$name"
  "$bin" --listen 127.0.0.1:0 --data "$data" --secrets "$work/secrets.json" --threads 2 "$@" \
    > "$work/out-$name" 2> "$work/access-$name.log" &
  backend=$!
  local line origin
  read -r line < "$work/out-$name"
  origin="${line#listening on }"
  echo "$name: backend at $origin" >&2

  api() { curl -fsS -X POST "$origin/pcapi$1" -H 'Content-Type: application/json' -d "$2"; }
  local mobile=13912345678 code token
  api /pc_user/sendSms "{\"mobile\":\"$mobile\",\"event\":\"register\"}" >/dev/null
  code="$(awk -v m="$mobile" '$1 == m { c = $2 } END { print c }' "$data/outbox.log")"
  api /pc_user/register "{\"mobile\":\"$mobile\",\"captcha\":\"$code\",\"password\":\"bench-pass\"}" >/dev/null
  token="$(api /pc_user/login "{\"mobile\":\"$mobile\",\"password\":\"bench-pass\"}" |
    sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')"
  [ -n "$token" ] || { echo "$name: login failed" >&2; exit 1; }

  cat > "$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
LUA
  local result
  result="$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$work/post.lua" "$origin/pcapi/personal/index")"
  echo "$result" >&2
  kill "$backend" && wait "$backend" 2>/dev/null || true
  backend=""
  local rps p99 non2xx
  rps="$(echo "$result" | awk '/Requests\/sec/ { print $2 }')"
  p99="$(echo "$result" | awk '$1 == "99%" { print $2 }')"
  non2xx="$(echo "$result" | awk '/Non-2xx/ { print $NF }')"
  echo "$rps $p99 ${non2xx:-0}"
}

declare -A rps p99 bad
for store in $stores; do
  case "$store" in
    sqlite)
      measure sqlite > "$work/result-sqlite"
      read -r rps[sqlite] p99[sqlite] bad[sqlite] < "$work/result-sqlite"
      ;;
    postgresql)
      "$cluster" start "$work/pg" >&2
      pg_started=1
      server_url="$(cat "$work/pg/url")"
      psql -q "$server_url" -c "CREATE DATABASE kelvox_bench" >/dev/null
      measure postgresql --database "${server_url%/*}/kelvox_bench" > "$work/result-postgresql"
      read -r rps[postgresql] p99[postgresql] bad[postgresql] < "$work/result-postgresql"
      ;;
    *) echo "unknown store $store" >&2; exit 2 ;;
  esac
done

echo
printf '%-12s %14s %10s %8s   (%s connections, %s s)\n' store requests/s p99 non-2xx "$connections" "$seconds"
for store in $stores; do
  printf '%-12s %14s %10s %8s\n' "$store" "${rps[$store]}" "${p99[$store]}" "${bad[$store]}"
done
if [ -n "${rps[sqlite]:-}" ] && [ -n "${rps[postgresql]:-}" ]; then
  awk -v p="${rps[postgresql]}" -v s="${rps[sqlite]}" 'BEGIN { printf "postgresql/sqlite requests/s: %.2f (target >= 0.70)\n", p / s }'
fi
