#!/usr/bin/env bash
# What the way back costs: keeping an installation before an update
# (machine/host/undo_bench, flushed to disk as an update does) and putting it
# back (simpatch --undo after every file has gone, and after one file in a
# hundred was replaced, the rest of the copy then freed), against cp -a of the same
# tree, for the demo installation and for a tree of 2,000 files of 100 KB
# (200 MB), in the same file system. Medians of RUNS.
#   bench/undo.sh [BUILD_DIR] [RUNS] [FOLDER|xfs|btrfs]
# FOLDER: where the trees and the kept copies go (default a temporary folder);
# on a file system with reflinks (btrfs, XFS) cp --reflink=always is timed too.
# xfs or btrfs: in a loop image of that file system made for the run (root).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
bench=$build/machine/undo_bench
[ -x "$bench" ] || { echo "undo.sh: $bench not built (SIMPATCH_BENCHMARKS)" >&2; exit 1; }
base=${3:-${TMPDIR:-/tmp}}
loop=""
cleanup() {
  rm -rf "$work"
  if [ -n "$loop" ]; then
    umount "$loop/mnt" && rm -rf "$loop"
  fi
}
if [ "$base" = xfs ] || [ "$base" = btrfs ]; then
  loop=$(mktemp -d "${TMPDIR:-/tmp}/undobench-$base-XXXXXX")
  truncate -s 2G "$loop/image"
  case $base in
    xfs) mkfs.xfs -q -m reflink=1 "$loop/image" ;;
    btrfs) mkfs.btrfs -q "$loop/image" >/dev/null ;;
  esac
  mkdir "$loop/mnt"
  mount -o loop "$loop/image" "$loop/mnt" || { rm -rf "$loop"; exit 1; }
  base=$loop/mnt
fi
work=$(mktemp -d "$base/undobench-XXXXXX")
trap cleanup EXIT
echo "in $(df -T "$work" | awk 'NR == 2 { print $2 }') ($work)"
export XDG_STATE_HOME=$work/state

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
ms() { echo "($2 - $1) * 1000" | bc; }

bash "$root/tools/demo/make-demo.sh" "$build" "$work/demo" >/dev/null 2>&1
mkdir -p "$work/big"
for i in $(seq 2000); do head -c 102400 /dev/urandom > "$work/big/F$i.DAT"; done
reflink=no
cp --reflink=always "$work/big/F1.DAT" "$work/reflink.probe" 2>/dev/null && reflink=yes
rm -f "$work/reflink.probe"

for tree in "$work/demo/c/GAMES/SIM" "$work/big"; do
  : > "$work/cp"; : > "$work/cpsync"; : > "$work/ref"; : > "$work/keep"; : > "$work/undo"
  : > "$work/back"; : > "$work/few"
  for i in $(seq "$runs"); do
    sync
    s=$(now); cp -a "$tree" "$work/copy"; e=$(now); ms "$s" "$e" >> "$work/cp"
    sync; rm -rf "$work/copy"; sync
    s=$(now); cp -a "$tree" "$work/copy"; sync; e=$(now); ms "$s" "$e" >> "$work/cpsync"
    # cp -a back into an emptied tree, as the undo does below.
    find "$tree" -mindepth 1 -delete; sync
    s=$(now); cp -a "$work/copy/." "$tree/"; e=$(now); ms "$s" "$e" >> "$work/back"
    rm -rf "$work/copy"; sync
    if [ $reflink = yes ]; then
      s=$(now); cp -a --reflink=always "$tree" "$work/copy"; e=$(now); ms "$s" "$e" >> "$work/ref"
      rm -rf "$work/copy"; sync
    fi
    rm -rf "$XDG_STATE_HOME"; sync
    # Timed as cp is, the program's start included.
    s=$(now); "$bench" "$tree" > /dev/null; e=$(now); ms "$s" "$e" >> "$work/keep"
    find "$tree" -mindepth 1 -delete; sync
    s=$(now); "$build/simpatch/simpatch" --undo 2>/dev/null; e=$(now); ms "$s" "$e" >> "$work/undo"
    # As after an update: one file in a hundred replaced, the rest as kept.
    rm -rf "$XDG_STATE_HOME"; "$bench" "$tree" > /dev/null
    find "$tree" -type f | awk 'NR % 100 == 1' | while read -r f; do
      echo new > "$f.new" && mv "$f.new" "$f"
    done
    sync
    s=$(now); "$build/simpatch/simpatch" --undo 2>/dev/null; e=$(now); ms "$s" "$e" >> "$work/few"
  done
  files=$(find "$tree" -type f | wc -l)
  size=$(du -sk --apparent-size "$tree" | cut -f1)
  awk -v t="$(basename "$tree")" -v f="$files" -v k="$size" -v cp="$(median < "$work/cp")" \
      -v cs="$(median < "$work/cpsync")" -v kp="$(median < "$work/keep")" \
      -v bk="$(median < "$work/back")" -v un="$(median < "$work/undo")" \
      -v rf="$(median < "$work/ref")" -v fw="$(median < "$work/few")" 'BEGIN {
    printf "%s (%d files, %d KB): cp -a %.1f ms, cp -a + sync %.1f ms, keep (flushed) %.1f ms = %.2f x cp -a, %.2f x cp -a + sync\n", t, f, k, cp, cs, kp, kp / cp, kp / cs
    if (rf != "") printf "%s: cp -a --reflink=always %.1f ms; keep %.2f x that\n", t, rf, kp / rf
    printf "%s: cp -a back into the emptied tree %.1f ms, simpatch --undo %.1f ms = %.2f x\n", t, bk, un, un / bk
    printf "%s: simpatch --undo of one file in a hundred %.1f ms = %.2f x cp -a back\n", t, fw, fw / bk
  }'
done
