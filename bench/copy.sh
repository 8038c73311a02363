#!/usr/bin/env bash
# The update's file copy (65000-byte pieces through the machine's DOS calls,
# simpatch/update/update_bench, 64 MB) against cp on a file of the same size
# in the same temporary folder (and dd in pieces of the same size).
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
# cp copies within the kernel where it can; dd in 65000-byte pieces moves the
# bytes through a program as ours does. Both write a new file each run, as
# the update copy does.
: > "$work/times"
: > "$work/dd.times"
for i in $(seq "$runs"); do
  rm -f "$work/COPY.DAT"
  s=$(date +%s.%N)
  cp "$work/BIG.DAT" "$work/COPY.DAT"
  e=$(date +%s.%N)
  echo "$e - $s" | bc >> "$work/times"
  rm -f "$work/COPY.DAT"
  s=$(date +%s.%N)
  dd if="$work/BIG.DAT" of="$work/COPY.DAT" bs=65000 status=none
  e=$(date +%s.%N)
  echo "$e - $s" | bc >> "$work/dd.times"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
m=$(median < "$work/times")
d=$(median < "$work/dd.times")
awk -v m="$m" -v d="$d" -v o="$ours" 'BEGIN {
  printf "cp, 64 MB: median %.1f ms, %.0f MB/s\n", m * 1000, 64 / m
  printf "dd bs=65000, 64 MB: median %.1f ms, %.0f MB/s\n", d * 1000, 64 / d
  if (o > 0) printf "update copy, 64 MB: median %.1f ms wall, %.0f MB/s: %.1f x cp, %.1f x dd\n", o, 64000 / o, o / (m * 1000), o / (d * 1000)
}'
