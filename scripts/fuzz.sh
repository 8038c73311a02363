#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 10),
# or for as long as the target is given below when that is longer:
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

cmake -S "$root" --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers

# Targets whose coverage, from the seed corpus, still grew after 10 seconds
# run longer: until it stopped growing in a run of 60 seconds, or the whole
# 60 where it still grew near its end. Wildcard and drivemap stopped within
# 5 seconds.
declare -A at_least=([listing]=60 [readme]=60 [script]=60 [cmdline]=60 [menu]=60
                     [dosbox_conf]=60 [archive]=60 [fat_image]=60 [patchfile]=30 [resolve]=20)

status=0
for t in "${targets[@]}"; do
  run=$seconds
  if [ "${at_least[$t]:-0}" -gt "$run" ]; then run=${at_least[$t]}; fi
  work="$build/fuzz/corpus/$t"
  artifacts="$build/fuzz/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  echo "== $t: $run s =="
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/${t}_fuzz" -max_total_time="$run" -print_final_stats=1 \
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
