#!/usr/bin/env bash
# One big folder as users have them, against tools no one here wrote:
#  - 2,000 files of 4 KB copied into one folder through the machine's DOS
#    calls (machine/drive_bench) against cp -r of the same files;
#  - the purge tool in a folder of 2,000 files (a few of them squadron
#    files it deletes) against ls -la of that folder;
#  - one folder of 12,500 to 100,000 long names named and listed from a
#    fresh machine (machine/drive_bench), with ls -la of 100,000 beside it.
# Medians of RUNS runs.
#   bench/folder.sh [BUILD_DIR] [RUNS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
bench=$build/machine/drive_bench
sqclear=$build/sqclear/sqclear
[ -x "$bench" ] || { echo "folder.sh: $bench not built (SIMPATCH_BENCHMARKS)" >&2; exit 1; }
[ -x "$sqclear" ] || { echo "folder.sh: $sqclear not built" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/folderbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { date +%s.%N; }

"$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_format=console 2>/dev/null | grep median > "$work/bench.out" || true
cat "$work/bench.out"

mkdir -p "$work/src"
head -c 4096 /dev/urandom > "$work/one"
for i in $(seq 0 1999); do cp "$work/one" "$work/src/F$i.DAT"; done
: > "$work/cp.times"
for i in $(seq "$runs"); do
  rm -rf "$work/dst"
  s=$(now); cp -r "$work/src" "$work/dst"; e=$(now)
  echo "$e - $s" | bc >> "$work/cp.times"
done
copy=$(awk '/CopySmallFiles/ { print ($3 == "ms") ? $2 / 1000 : $2 }' "$work/bench.out")
cpt=$(median < "$work/cp.times")
echo "2,000 files of 4 KB into one folder: machine ${copy} s, cp -r ${cpt} s"
awk -v a="$copy" -v b="$cpt" 'BEGIN { if (b > 0) printf "ratio: %.2f x cp -r\n", a / b }'

: > "$work/sq.times"
: > "$work/ls.times"
for i in $(seq "$runs"); do
  rm -rf "$work/sq"
  cp -r "$work/src" "$work/sq"
  for f in a.sqj b.cam c.tmp; do : > "$work/sq/$f"; done
  s=$(now); (cd "$work/sq" && "$sqclear" > /dev/null); e=$(now)
  echo "$e - $s" | bc >> "$work/sq.times"
  [ ! -e "$work/sq/a.sqj" ] && [ -e "$work/sq/F0.DAT" ] || { echo "folder.sh: sqclear did not purge" >&2; exit 1; }
  s=$(now); ls -la "$work/sq" > /dev/null; e=$(now)
  echo "$e - $s" | bc >> "$work/ls.times"
done
sq=$(median < "$work/sq.times")
ls=$(median < "$work/ls.times")
echo "sqclear in a folder of 2,000 files: ${sq} s, ls -la ${ls} s"
awk -v a="$sq" -v b="$ls" 'BEGIN { if (b > 0) printf "ratio: %.2f x ls -la\n", a / b }'

mkdir -p "$work/long"
( cd "$work/long" && seq 0 99999 | awk '{ s = $1 % 3; n = s == 0 ? "squadron record " : s == 1 ? "campaign backup " : "Flight plan "; printf "%s%d.data\n", n, $1 }' | tr '\n' '\0' | xargs -0 -n 5000 touch )
: > "$work/lslong.times"
for i in $(seq "$runs"); do
  s=$(now); ls -la "$work/long" > /dev/null; e=$(now)
  echo "$e - $s" | bc >> "$work/lslong.times"
done
echo "ls -la of 100,000 long names: $(median < "$work/lslong.times") s"
