#!/usr/bin/env bash
# The start-up search of large drives against find walking the same tree.
# simpatch runs headless from update disk 1 until its main menu shows the
# installation, which is the last folder of the search's breadth-first order
# (sub-folders in the order of their names), so both must read every folder:
#   find ROOT -iname wingvar -print
# For each shape and size: the median wall time of RUNS interleaved runs of
# each on a warm cache (after one run of each that is not counted), the
# ratio, and the peak memory (maximum resident set) of each; then the same
# with both held to two processors (CPUS, default the first two this script
# may run on: taskset -c CPUS; ANY=0 leaves out the runs on any processor).
# One line of a table for each.
#
#   bench/search.sh [BUILD_DIR] [RUNS]
#
# BASE=OTHER_BUILD_DIR also runs that build's simpatch in the same
# interleaved rounds (before and after a change, side by side).
#
# Shapes: wide (20,000 folders in one folder; larger sizes hold several
# such folders), deep (chains: folders 12 deep), bushy (from none to ten
# sub-folders each, at most 9 deep). Set SHAPES="wide deep bushy" and
# SIZES="20000 100000 300000" to choose (SIZES="" for none, as for cold
# runs alone). The trees are made in WORK
# (default /dev/shm where it exists: making and removing folders there is
# quick) and removed afterwards.
#
# COLD=1 (as root) also times cold runs, the page cache dropped before each
# run of either (echo 3 > /proc/sys/vm/drop_caches), at COLD_SIZES (default
# 100000) in each shape, on trees in COLD_WORK (default BUILD_DIR/search-cold,
# which must be on a disk; kept for the next run, as removing them takes a
# while on a disk that discards freed blocks). With COLD_DEVICE, the file
# system COLD_WORK is mounted from (an image of its own, say) is mounted
# afresh before each run instead, which leaves every other cache as it was.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
runs=${2:-5}
shapes=${SHAPES-wide deep bushy}
sizes=${SIZES-20000 100000 300000}
simpatch=$build/simpatch/simpatch
[ -x "$simpatch" ] || { echo "search.sh: $simpatch not built" >&2; exit 1; }
base=""
if [ -n "${BASE:-}" ]; then
  base=$(realpath "$BASE")/simpatch/simpatch
  [ -x "$base" ] || { echo "search.sh: $base not built" >&2; exit 1; }
fi
if [ -z "${CPUS:-}" ]; then
  # The first two processors this process may use.
  CPUS=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status | tr ',' '\n' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }' | head -2 | paste -sd,)
fi
if [ -z "${WORK:-}" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then WORK=/dev/shm; else WORK=${TMPDIR:-/tmp}; fi
fi
work=$(mktemp -d "$WORK/searchbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$root/tools/demo/make-demo.sh" "$build" "$work/demo" > /dev/null
printf 'key Enter\nkey Enter\nkey Ctrl-Q\n' > "$work/menu.script"

# The folders of a tree, one path a line, parents first; the last line is
# the last folder of the search's order.
tree_paths() {  # shape size
  case $1 in
    wide)  # 20,000 in the root, or in each of size/20,000 groups
      awk -v n="$2" 'BEGIN {
        groups = int(n / 20000)
        if (groups <= 1) { for (i = 0; i < n; i++) printf "W%05d\n", i; exit }
        for (g = 0; g < groups; g++) printf "G%02d\n", g
        for (g = 0; g < groups; g++) for (i = 0; i < 20000; i++) printf "G%02d/W%05d\n", g, i
      }' ;;
    deep)  # size/100 folders in the root, 9 in each, a chain of 10 under each of those
      awk -v n="$2" 'BEGIN {
        g = int(n / 100)
        for (i = 0; i < g; i++) printf "G%05d\n", i
        for (i = 0; i < g; i++) for (s = 0; s < 9; s++) printf "G%05d/S%d\n", i, s
        chain = ""
        for (d = 1; d <= 10; d++) {
          chain = chain "/X"
          for (i = 0; i < g; i++) for (s = 0; s < 9; s++) printf "G%05d/S%d%s\n", i, s, chain
        }
      }' ;;
    bushy)  # breadth first: 10 in the root, then from none to ten each (a fixed sequence)
      awk -v n="$2" 'BEGIN {
        seed = 12345; made = 0; head = 0; tail = 0
        q[tail] = ""; qd[tail++] = 0
        while (head < tail && made < n) {
          p = q[head]; d = qd[head]; delete q[head]; delete qd[head]; head++
          seed = (seed * 16807) % 2147483647
          k = (p == "") ? 10 : (d >= 9 ? 0 : seed % 11)
          for (i = 0; i < k && made < n; i++) {
            c = (p == "") ? "B" i : p "/B" i
            print c; made++
            q[tail] = c; qd[tail++] = d + 1
          }
        }
      }' ;;
  esac
}

make_tree() {  # shape size dir
  mkdir -p "$3"
  tree_paths "$1" "$2" > "$3.paths"
  (cd "$3" && xargs -d '\n' mkdir < "$3.paths")
  last=$(tail -n 1 "$3.paths")
  cp -r "$work/demo/c/GAMES/SIM/." "$3/$last/"
  echo "$last" > "$3.last"
}

# Nothing of the cold trees left in memory.
cold_cache() {
  sync
  if [ -n "${COLD_DEVICE:-}" ]; then
    umount "$cold" && mount "$COLD_DEVICE" "$cold"
  else
    echo 3 > /proc/sys/vm/drop_caches
  fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One timed run of a simpatch build, appending "seconds peak-KB" to $out;
# the menu must show the installation.
run_simpatch() {  # binary tree out drop [taskset args...]
  local bin=$1 tree=$2 out=$3 drop=$4
  shift 4
  [ "$drop" = 1 ] && cold_cache
  /usr/bin/time -f "%e %M" -o "$work/time.out" "$@" "$bin" --video headless \
    --mount "C:$tree" --mount "A:$work/demo/disk1" --start 'A:\SIMPATCH.EXE' --free C:100000 \
    --script "$work/menu.script" --transcript "$work/t.txt"
  cat "$work/time.out" >> "$out"
  local want
  want=$(sed 's|/|\\\\\\\\|g' "$tree.last")
  if ! grep -q 'found in, ' "$work/t.txt" || ! grep -q "$want" "$work/t.txt"; then
    echo "search.sh: the menu did not show C:\\$(cat "$tree.last"):" >&2
    grep -A3 '== wait 2' "$work/t.txt" >&2 || true
    exit 1
  fi
}

# One timed run of each, interleaved: simpatch, the base build, find.
run_round() {  # tree out drop [taskset args...]
  local tree=$1 out=$2 drop=$3
  shift 3
  run_simpatch "$simpatch" "$tree" "$out.simpatch" "$drop" "$@"
  [ -z "$base" ] || run_simpatch "$base" "$tree" "$out.base" "$drop" "$@"
  [ "$drop" = 1 ] && cold_cache
  /usr/bin/time -f "%e %M" -o "$work/time.out" "$@" find "$tree" -iname wingvar -print \
    > "$work/find.out"
  cat "$work/time.out" >> "$out.find"
  grep -qi "/$(cat "$tree.last")/wingvar$" "$work/find.out" ||
    { echo "search.sh: find did not find the marker" >&2; exit 1; }
}

# The median seconds and the largest peak memory (MB) of a file of runs.
med_s() { awk '{print $1}' "$1" | median; }
max_mb() { awk '{print $2}' "$1" | sort -n | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }

header() {
  printf '%-6s %7s %-5s %-6s %9s %8s %6s %8s %7s' shape folders cache cpus simpatch-s find-s ratio \
    simp-MB find-MB
  [ -z "$base" ] || printf ' %7s %6s %7s' base-s ratio base-MB
  printf '\n'
}

report() {  # shape folders cache cpus out
  local out=$5 s f
  s=$(med_s "$out.simpatch")
  f=$(med_s "$out.find")
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
  printf '%-6s %7d %-5s %-6s %9.2f %8.2f %6s %8s %7s' "$1" "$2" "$3" "$4" "$s" "$f" \
    "$(ratio "$s" "$f")" "$(max_mb "$out.simpatch")" "$(max_mb "$out.find")"
  if [ -n "$base" ]; then
    local b
    b=$(med_s "$out.base")
    printf ' %7.2f %6s %7s' "$b" "$(ratio "$b" "$f")" "$(max_mb "$out.base")"
  fi
  printf '\n'
}

measure() {  # tree shape folders cache drop count
  local tree=$1 drop=$5 n=$6
  local modes=("$CPUS")
  [ "${ANY:-1}" = 0 ] || modes=(any "$CPUS")
  for cpus in "${modes[@]}"; do
    local out=$work/m.$cpus args=()
    rm -f "$out.simpatch" "$out.base" "$out.find"
    [ "$cpus" = any ] || args=(taskset -c "$cpus")
    # One round to warm the cache, not counted.
    [ "$drop" = 1 ] || run_round "$tree" "$work/warm" 0 "${args[@]}"
    for _ in $(seq "$n"); do run_round "$tree" "$out" "$drop" "${args[@]}"; done
    report "$2" "$3" "$4" "$cpus" "$out"
  done
}

echo "simpatch: $simpatch${base:+, base: $base}; median of $runs runs each; trees in $WORK"
header
for shape in $shapes; do
  for size in $sizes; do
    tree=$work/$shape-$size
    make_tree "$shape" "$size" "$tree"
    folders=$(wc -l < "$tree.paths")
    measure "$tree" "$shape" "$folders" warm 0 "$runs"
    rm -rf "$tree"
  done
done

if [ "${COLD:-0}" = 1 ]; then
  [ -w /proc/sys/vm/drop_caches ] || { echo "search.sh: COLD=1 needs root" >&2; exit 1; }
  cold=${COLD_WORK:-$build/search-cold}
  mkdir -p "$cold"
  echo "cold: trees in $cold (kept)"
  for shape in $shapes; do
    for size in ${COLD_SIZES:-100000}; do
      tree=$cold/$shape-$size
      [ -f "$tree.last" ] || { rm -rf "$tree"; make_tree "$shape" "$size" "$tree"; }
      folders=$(wc -l < "$tree.paths")
      measure "$tree" "$shape" "$folders" cold 1 "${COLD_RUNS:-3}"
    done
  done
fi
