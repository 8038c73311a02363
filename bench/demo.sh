#!/usr/bin/env bash
# Wall time of the headless demo update, start to exit (target: under 2 s),
# median over RUNS runs on fresh demo drives.
#   bench/demo.sh [BUILD_DIR] [RUNS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
simpatch=$build/simpatch/simpatch
[ -x "$simpatch" ] || { echo "demo.sh: $simpatch not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What each run keeps for its undo goes with the rest, not into the home.
export XDG_STATE_HOME=$work/state
: > "$work/times"
for i in $(seq "$runs"); do
  "$root/tools/demo/make-demo.sh" "$build" "$work/drives" > /dev/null
  d=$work/drives
  /usr/bin/time -f "%e %M" -o "$work/time.out" "$simpatch" --video headless \
    --mount "C:$d/c" --mount "A:$d/disk1" --mount "A:$d/disk2" --start 'A:\SIMPATCH.EXE' \
    --script "$root/tools/demo/demo.script" --transcript "$work/t.txt"
  grep -q '"Update is finished."' "$work/t.txt" || { echo "demo.sh: the update did not finish" >&2; exit 1; }
  cat "$work/time.out" >> "$work/times"
done
median=$(awk '{print $1}' "$work/times" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
peak=$(awk '{print $2}' "$work/times" | sort -n | tail -1)
echo "headless demo update: median ${median} s over $runs runs (target under 2 s), peak ${peak} KB"
awk -v m="$median" 'BEGIN { exit !(m < 2) }' && echo "within target" || echo "OVER TARGET"
