#!/usr/bin/env bash
# Load benchmark: requests per second and p99 latency of POST /pcapi/personal/index
# with a valid session token, under concurrent loopback load from wrk.
#   backend/bench/personal_index.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-10}"
connections="${3:-32}"
bin="$build/bin/kelvox-backend"
[ -x "$bin" ] || { echo "no $bin: build the kelvox-backend target first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup installs it)" >&2; exit 1; }

work="$(mktemp -d)"
backend=""
cleanup() {
  [ -n "$backend" ] && kill "$backend" 2>/dev/null && wait "$backend" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
printf '{"storageAccessKey":"%s","storageSecretKey":"%s","evalAppSecret":"0123456789abcdef"}' \
  "$(head -c 30 /dev/urandom | base64 | tr -d '/+=' | head -c 40)" \
  "$(head -c 30 /dev/urandom | base64 | tr -d '/+=' | head -c 40)" > "$work/secrets.json"

mkfifo "$work/out"
"$bin" --listen 127.0.0.1:0 --data "$work/data" --secrets "$work/secrets.json" --threads 2 \
  > "$work/out" 2> "$work/access.log" &
backend=$!
read -r line < "$work/out"
origin="${line#listening on }"
echo "backend at $origin"

api() { curl -fsS -X POST "$origin/pcapi$1" -H 'Content-Type: application/json' -d "$2"; }
mobile=13912345678
api /pc_user/sendSms "{\"mobile\":\"$mobile\",\"event\":\"register\"}" >/dev/null
code="$(awk -v m="$mobile" '$1 == m { c = $2 } END { print c }' "$work/data/outbox.log")"
api /pc_user/register "{\"mobile\":\"$mobile\",\"captcha\":\"$code\",\"password\":\"bench-pass\"}" >/dev/null
token="$(api /pc_user/login "{\"mobile\":\"$mobile\",\"password\":\"bench-pass\"}" |
  sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')"
[ -n "$token" ] || { echo "login failed" >&2; exit 1; }

cat > "$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
LUA
result="$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$work/post.lua" "$origin/pcapi/personal/index")"
echo "$result"
rps="$(echo "$result" | awk '/Requests\/sec/ { print $2 }')"
p99="$(echo "$result" | awk '$1 == "99%" { print $2 }')"
non2xx="$(echo "$result" | awk '/Non-2xx/ { print $NF }')"
echo "personal/index: ${rps} requests/s, p99 ${p99} (${connections} connections, ${seconds} s${non2xx:+, non-2xx $non2xx})"
