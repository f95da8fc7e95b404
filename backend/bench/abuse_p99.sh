#!/usr/bin/env bash
# Latency benchmark: the well-behaved client's p50/p99 while the abuse floods
# run (8 s each round, loopback). Run it alone on the machine: the figure is
# only meaningful without other load. Prints each round and the median p99.
#   backend/bench/abuse_p99.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-3}"
bin="$build/bin/kelvox_backend_abuse"
[ -x "$bin" ] || { echo "no $bin: build the kelvox_backend_abuse target first" >&2; exit 1; }
p99s=()
for ((i = 1; i <= rounds; i++)); do
  line="$("$bin" | grep '^abuse suite:')"
  echo "round $i: $line"
  p99s+=("$(sed -E 's/.*p99 ([0-9.]+) ms.*/\1/' <<<"$line")")
done
median="$(printf '%s\n' "${p99s[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
echo "well-behaved client under abuse: median p99 ${median} ms over ${rounds} rounds (target <= 200 ms)"
