#!/usr/bin/env bash
# Load benchmark: requests per second and p99 latency of POST /pcapi/personal/index
# with a valid session token, under concurrent loopback load from wrk, on SQLite
# and on PostgreSQL in one run, side by side. PostgreSQL is a throw-away cluster
# on a free loopback port (backend/tests/postgres_cluster.sh), reached over TCP.
# Both backends run at once and wrk loads them in turn, ROUNDS times, so a
# change in the machine's load affects both; the medians are reported.
#   backend/bench/personal_index.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [STORES] [ROUNDS]
# STORES: "sqlite postgresql" (default), or either one. SECONDS is per round.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-10}"
connections="${3:-32}"
stores="${4:-sqlite postgresql}"
rounds="${5:-3}"
bin="$build/bin/kelvox-backend"
cluster="$root/backend/tests/postgres_cluster.sh"
[ -x "$bin" ] || { echo "no $bin: build the kelvox-backend target first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }

work="$(mktemp -d)"
chmod 755 "$work"  # the cluster may run as an unprivileged user
backends=()
pg_started=""
cleanup() {
  for pid in "${backends[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  if [ -n "$pg_started" ]; then "$cluster" stop "$work/pg" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
printf '{"storageAccessKey":"%s","storageSecretKey":"%s","evalAppSecret":"0123456789abcdef"}' \
  "$(head -c 30 /dev/urandom | base64 | tr -d '/+=' | head -c 40)" \
  "$(head -c 30 /dev/urandom | base64 | tr -d '/+=' | head -c 40)" > "$work/secrets.json"

declare -A origin
# Starts a backend on a store, registers and signs in a learner, and writes the
# wrk script that posts with its session token.
start_backend() {
  local name="$1"; shift
  local data="$work/data-$name"
  mkfifo "$work/out-$name"
  "$bin" --listen 127.0.0.1:0 --data "$data" --secrets "$work/secrets.json" --threads 2 "$@" \
    > "$work/out-$name" 2> "$work/access-$name.log" &
  backends+=($!)
  local line
  read -r line < "$work/out-$name"
  origin[$name]="${line#listening on }"
  echo "$name: backend at ${origin[$name]}"

  local o="${origin[$name]}" mobile=13912345678 code token
  api() { curl -fsS -X POST "$o/pcapi$1" -H 'Content-Type: application/json' -d "$2"; }
  api /pc_user/sendSms "{\"mobile\":\"$mobile\",\"event\":\"register\"}" >/dev/null
  code="$(awk -v m="$mobile" '$1 == m { c = $2 } END { print c }' "$data/outbox.log")"
  api /pc_user/register "{\"mobile\":\"$mobile\",\"captcha\":\"$code\",\"password\":\"bench-pass\"}" >/dev/null
  token="$(api /pc_user/login "{\"mobile\":\"$mobile\",\"password\":\"bench-pass\"}" |
    sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')"
  [ -n "$token" ] || { echo "$name: login failed" >&2; exit 1; }
  cat > "$work/post-$name.lua" <<LUA
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
LUA
}

for store in $stores; do
  case "$store" in
    sqlite) start_backend sqlite ;;
    postgresql)
      "$cluster" start "$work/pg"
      pg_started=1
      server_url="$(cat "$work/pg/url")"
      psql -q "$server_url" -c "CREATE DATABASE kelvox_bench" >/dev/null
      start_backend postgresql --database "${server_url%/*}/kelvox_bench"
      ;;
    *) echo "unknown store $store" >&2; exit 2 ;;
  esac
done

# One wrk round per store and round; "rps p99_ms non2xx" lines per store.
to_ms() { awk '{ v = $1; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } printf "%.2f\n", v }'; }
for round in $(seq 1 "$rounds"); do
  for store in $stores; do
    result="$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$work/post-$store.lua" "${origin[$store]}/pcapi/personal/index")"
    rps="$(echo "$result" | awk '/Requests\/sec/ { print $2 }')"
    p99="$(echo "$result" | awk '$1 == "99%" { print $2 }' | to_ms)"
    non2xx="$(echo "$result" | awk '/Non-2xx/ { print $NF }')"
    echo "round $round $store: $rps requests/s, p99 $p99 ms${non2xx:+, non-2xx $non2xx}"
    echo "$rps $p99 ${non2xx:-0}" >> "$work/rounds-$store"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A rps p99 bad
for store in $stores; do
  rps[$store]="$(awk '{ print $1 }' "$work/rounds-$store" | median)"
  p99[$store]="$(awk '{ print $2 }' "$work/rounds-$store" | median)"
  bad[$store]="$(awk '{ s += $3 } END { print s }' "$work/rounds-$store")"
done
echo
printf '%-12s %14s %10s %8s   (median of %s rounds of %s s, %s connections)\n' store requests/s "p99 ms" non-2xx \
  "$rounds" "$seconds" "$connections"
for store in $stores; do
  printf '%-12s %14s %10s %8s\n' "$store" "${rps[$store]}" "${p99[$store]}" "${bad[$store]}"
done
if [ -n "${rps[sqlite]:-}" ] && [ -n "${rps[postgresql]:-}" ]; then
  awk -v p="${rps[postgresql]}" -v s="${rps[sqlite]}" 'BEGIN { printf "postgresql/sqlite requests/s: %.2f (target >= 0.70)\n", p / s }'
fi
