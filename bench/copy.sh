#!/usr/bin/env bash
# The update's file copy (65000-byte pieces through the machine's DOS calls,
# simpatch/update/update_bench) of 64 MB and of 1 GB over a file of the same
# name, against cp over a file of the same name followed by sync of the copy
# (the update's copy reaches the disk before it takes the old file's place),
# in the same temporary folder; dd in pieces of the same size for reference.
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
ms_of() {  # the median of BM_CopyFileBytes/SIZE in ms
  awk -v s="BM_CopyFileBytes/$1/" 'index($1, s) == 1 && $1 ~ /_median$/ {
    print ($3 == "ms") ? $2 : ($3 == "us") ? $2 / 1000 : $2 * 1000 }' "$work/bench.out"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }

for mb in 64 1024; do
  head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/BIG.DAT"
  cp "$work/BIG.DAT" "$work/COPY.DAT"
  sync "$work/COPY.DAT"
  : > "$work/cp.times"
  : > "$work/dd.times"
  for i in $(seq "$runs"); do
    s=$(now)
    cp "$work/BIG.DAT" "$work/COPY.DAT"
    sync "$work/COPY.DAT"
    e=$(now)
    echo "$e - $s" | bc >> "$work/cp.times"
    s=$(now)
    dd if="$work/BIG.DAT" of="$work/COPY.DAT" bs=65000 conv=fsync status=none
    e=$(now)
    echo "$e - $s" | bc >> "$work/dd.times"
  done
  rm -f "$work/BIG.DAT" "$work/COPY.DAT"
  m=$(median < "$work/cp.times")
  d=$(median < "$work/dd.times")
  o=$(ms_of "$mb")
  awk -v mb="$mb" -v m="$m" -v d="$d" -v o="${o:-0}" 'BEGIN {
    printf "%d MB: cp + sync median %.1f ms (%.0f MB/s); dd bs=65000 conv=fsync %.1f ms\n", mb, m * 1000, mb / m, d * 1000
    if (o > 0) printf "%d MB: update copy median %.1f ms (%.0f MB/s): %.2f x cp + sync, %.2f x dd\n", mb, o, mb * 1000 / o, o / (m * 1000), o / (d * 1000)
  }'
done
