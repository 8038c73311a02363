#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 10):
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Each run starts from the seed corpus in fuzz/corpus/<target>/ and keeps
# what it finds in a work corpus in the build tree; an input that makes a
# target fail is written to build-fuzz/fuzz/artifacts/<target>/ and the
# script fails.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
shift || true
build=${SIMPATCH_FUZZ_BUILD:-$root/build-fuzz}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(listing resolve wildcard readme script cmdline menu drivemap patchfile dosbox_conf archive
           fat_image)
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSIMPATCH_WERROR=ON -DSIMPATCH_FUZZ=ON -DSIMPATCH_WINDOW=OFF -DSIMPATCH_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers

status=0
for t in "${targets[@]}"; do
  work="$build/fuzz/corpus/$t"
  artifacts="$build/fuzz/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  echo "== $t: $seconds s =="
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$t" \
    >"$build/fuzz/$t.log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$build/fuzz/$t.log" || true
  else
    status=1
    echo "$t: FAILED (log: $build/fuzz/$t.log, inputs: $artifacts/)"
    grep -E 'ERROR|property failed|SUMMARY' "$build/fuzz/$t.log" | head -5 || true
  fi
done
exit $status
