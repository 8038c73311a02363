#!/usr/bin/env bash
# The start-up search of a large drive: a tree of 20,000 folders whose last
# folder in breadth-first order is the installation. simpatch runs headless
# from update disk 1 until its main menu shows the folder found; its median
# wall time over RUNS runs is set against find's on the same tree, with the
# peak memory of each.
#   bench/search.sh [BUILD_DIR] [RUNS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
simpatch=$build/simpatch/simpatch
[ -x "$simpatch" ] || { echo "search.sh: $simpatch not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/tools/demo/make-demo.sh" "$build" "$work/demo" > /dev/null
drive=$work/c
mkdir -p "$drive"

# 200 folders in the root, 9 in each (1,800), and under each of those a chain
# of 10 nested folders (18,000): 20,000 in all, never more than about 2,000
# waiting to be listed. The last chain's deepest folder is the installation.
( cd "$drive"
  for g in $(seq -w 0 199); do
    for s in $(seq 0 8); do
      echo "G$g/S$s/X/X/X/X/X/X/X/X/X/X"
    done
  done | xargs mkdir -p )
inst=$drive/G199/S8/X/X/X/X/X/X/X/X/X/X
cp -r "$work/demo/c/GAMES/SIM/." "$inst/"
folders=$(find "$drive" -mindepth 1 -type d ! -path "$inst/*" | wc -l)
echo "tree: $folders folders before the installation's own (WPNSDATA, MUSIC)"

printf 'key Enter\nkey Enter\nkey Ctrl-Q\n' > "$work/menu.script"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/simpatch.times"
: > "$work/find.times"
for i in $(seq "$runs"); do
  /usr/bin/time -f "%e %M" -o "$work/time.out" "$simpatch" --video headless \
    --mount "C:$drive" --mount "A:$work/demo/disk1" --start 'A:\SIMPATCH.EXE' --free C:100000 \
    --script "$work/menu.script" --transcript "$work/t.txt"
  cat "$work/time.out" >> "$work/simpatch.times"
  /usr/bin/time -f "%e %M" -o "$work/time.out" find "$drive" -iname wingvar -print -quit > "$work/find.out"
  cat "$work/time.out" >> "$work/find.times"
done
if ! grep -q 'found in, ' "$work/t.txt" || ! grep -q 'G199\\\\S8\\\\X\\\\X' "$work/t.txt"; then
  echo "search.sh: the menu did not show the installation:" >&2
  grep -A2 '== wait 3' "$work/t.txt" >&2 || true
  exit 1
fi
grep -m1 'highlighted' "$work/t.txt" | sed 's/^/menu path: /'
echo "find found: $(cat "$work/find.out")"
s=$(awk '{print $1}' "$work/simpatch.times" | median)
f=$(awk '{print $1}' "$work/find.times" | median)
sm=$(awk '{print $2}' "$work/simpatch.times" | sort -n | tail -1)
fm=$(awk '{print $2}' "$work/find.times" | sort -n | tail -1)
echo "simpatch start-up search to the menu: median ${s} s over $runs runs, peak ${sm} KB"
echo "find -iname wingvar -print -quit:     median ${f} s over $runs runs, peak ${fm} KB"
awk -v s="$s" -v f="$f" 'BEGIN { if (f > 0) printf "ratio: %.2f x find\n", s / f; else print "ratio: find took under 10 ms" }'
