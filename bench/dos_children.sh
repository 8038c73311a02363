#!/usr/bin/env bash
# DOS child programs through the run's one emulator: the start of a child,
# from the machine's command to the child's first DOS call, median over
# RUNS runs of eight children (machine/child_bench, target under 100 ms),
# with the processor the emulator uses while it waits between children; and
# the wall time of the headless demo update with the DOS patch tool on
# update disk 1 (eight DOS children), median over RUNS runs.
#   bench/dos_children.sh [BUILD_DIR] [RUNS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
bench=$build/machine/child_bench
simpatch=$build/simpatch/simpatch
com=$build/tools/GOPATCH.COM
for f in "$bench" "$simpatch" "$com"; do
  [ -e "$f" ] || { echo "dos_children.sh: $f not built (SIMPATCH_BENCHMARKS, nasm)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/dosbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# What each run keeps for its undo goes with the rest, not into the home.
export XDG_STATE_HOME=$work/state
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$bench" --benchmark_filter=dos_child_start --benchmark_repetitions="$runs" \
  --benchmark_format=console 2>/dev/null | grep -v -e _mean -e _median -e _stddev -e _cv |
  grep 'dos_child_start' > "$work/bench.out" || true
start=$(awk '{ print ($3 == "ms") ? $2 : ($3 == "us") ? $2 / 1000 : $2 * 1000 }' "$work/bench.out" | median)
idle=$(grep -o 'idle_cpu_%=[0-9.e+-]*' "$work/bench.out" | cut -d= -f2 | sort -n | tail -1)
echo "DOS child start (command to first DOS call): median ${start} ms over $runs runs of 8 (target under 100 ms)"
echo "emulator waiting between children: at most ${idle} % of a processor over 10 s (target at most 2 %)"

: > "$work/times"
for i in $(seq "$runs"); do
  "$root/tools/demo/make-demo.sh" "$build" "$work/drives" > /dev/null
  d=$work/drives
  cp "$com" "$d/disk1/GOPATCH.EXE"
  /usr/bin/time -f "%e" -o "$work/time.out" "$simpatch" --video headless \
    --mount "C:$d/c" --mount "A:$d/disk1" --mount "A:$d/disk2" --start 'A:\SIMPATCH.EXE' \
    --script "$root/tools/demo/demo.script" --transcript "$work/t.txt"
  grep -q '"Update is finished."' "$work/t.txt" || { echo "dos_children.sh: the update did not finish" >&2; exit 1; }
  cat "$work/time.out" >> "$work/times"
done
echo "headless demo update with the DOS patch tool (8 DOS children): median $(median < "$work/times") s over $runs runs"
awk -v s="$start" -v i="$idle" 'BEGIN { exit !(s < 100 && i <= 2) }' && echo "within target" || echo "OVER TARGET"
