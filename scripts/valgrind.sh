#!/usr/bin/env bash
# Runs every test binary and the headless demo update under valgrind's
# memcheck; any memory error or definite leak fails the run.
#   scripts/valgrind.sh [BUILD_DIR]   (default build-valgrind; an existing plain build is reused)
# Programs the tests start as children (the patch tool, the purge tool,
# dosbox) run natively: each is checked by its own test binary's run.
# Timing tests are left out (memcheck is some 30 times slower), and the
# fault loop runs one failing operation in FAULT_LOOP_STRIDE (default 96).
# VALGRIND_JOBS sets how many binaries run at once (default: the CPUs).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-valgrind}")
jobs=${VALGRIND_JOBS:-$(nproc)}
command -v valgrind > /dev/null || { echo "valgrind: not installed" >&2; exit 2; }
# A tree of its own unless an existing plain build is given.
if [ -f "$build/CMakeCache.txt" ]; then
  grep -q '^SIMPATCH_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" &&
    { echo "valgrind: $build is a sanitizer build" >&2; exit 2; }
  cmake --build "$build" -j"$(nproc)" > /dev/null || exit 2
else
  "$root/scripts/build.sh" "$build" --preset valgrind || exit 2
fi

logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
vg=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
    --errors-for-leak-kinds=definite --show-leak-kinds=definite --num-callers=30
    --suppressions="$root/scripts/valgrind.supp")

start=$(date +%s)
mapfile -t binaries < <(find "$build" -path "$logs" -prune -o -type f -perm -u+x \( -name '*_tests' -o -name '*_test' \) -print | sort)
run_one() {  # binary
  local name
  name=$(basename "$1")
  if (cd "$(dirname "$1")" && "${vg[@]}" --log-file="$logs/$name.vg" "$1" \
        --gtest_brief=1 --gtest_filter="-$timing" > "$logs/$name.out" 2>&1); then
    echo "ok      $name"
  else
    echo "FAILED  $name (see $logs/$name.vg and $name.out)"
    return 1
  fi
}
export -f run_one
export logs
# Left out: tests timed against a clock, and the race tests, whose second
# thread valgrind runs one at a time with the machine's (minutes on a
# many-processor host; ASan and TSan run them).
export timing='*Under16Ms*:*Latency*:*Bench*:Race.*:*RaceE2e.*'
export FAULT_LOOP_STRIDE=${FAULT_LOOP_STRIDE:-96}
export VG="${vg[*]}"
status=0
printf '%s\n' "${binaries[@]}" |
  xargs -P "$jobs" -I{} bash -c 'vg=($VG); run_one "$1"' _ {} || status=1

# The demo update, headless, on fresh drives.
demo="$logs/demo"
"$root/tools/demo/make-demo.sh" "$build" "$demo/drives" > /dev/null
# Its kept copy of the installation stays with the logs, not in the home.
export XDG_STATE_HOME=$demo/state
if "${vg[@]}" --log-file="$logs/demo.vg" "$build/simpatch/simpatch" --video headless \
     --mount "C:$demo/drives/c" --mount "A:$demo/drives/disk1" --mount "A:$demo/drives/disk2" \
     --start 'A:\SIMPATCH.EXE' --script "$root/tools/demo/demo.script" \
     --transcript "$demo/transcript.txt" --capture "$demo/capture" > "$logs/demo.out" 2>&1; then
  echo "ok      demo"
else
  echo "FAILED  demo (see $logs/demo.vg)"
  status=1
fi
echo "valgrind: $(( $(date +%s) - start )) s, status $status"
exit $status
