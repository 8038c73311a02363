#!/usr/bin/env bash
# The update's file copy (65000-byte pieces through the machine's DOS calls,
# simpatch/update/update_bench, 64 MB) against cp on a file of the same size
# in the same temporary folder.
#   bench/copy.sh [BUILD_DIR] [RUNS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
bench=$build/simpatch/update_bench
[ -x "$bench" ] || { echo "copy.sh: $bench not built (SIMPATCH_BENCHMARKS)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/copybench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_format=console 2>/dev/null | grep median > "$work/bench.out" || true
cat "$work/bench.out"
ours=$(awk '{ print ($3 == "ms") ? $2 : ($3 == "us") ? $2 / 1000 : $2 * 1000 }' "$work/bench.out")

head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/BIG.DAT"
: > "$work/times"
for i in $(seq "$runs"); do
  rm -f "$work/COPY.DAT"
  s=$(date +%s.%N)
  cp "$work/BIG.DAT" "$work/COPY.DAT"
  e=$(date +%s.%N)
  echo "$e - $s" | bc >> "$work/times"
done
m=$(sort -n "$work/times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
awk -v m="$m" -v o="$ours" 'BEGIN {
  printf "cp, 64 MB: median %.1f ms, %.0f MB/s\n", m * 1000, 64 / m
  if (o > 0) printf "update copy, 64 MB: median %.1f ms wall, %.0f MB/s: %.1f x cp\n", o, 64000 / o, o / (m * 1000)
}'
