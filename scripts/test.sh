#!/usr/bin/env bash
# Builds everything twice (plain, and under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both, then the DOS
# layer's tests under ThreadSanitizer (some change the host from a thread of
# their own while the machine works), then the tests and the demo under
# valgrind's memcheck, then each fuzzer for a short time; then the builds users and distributions make
# (other compilers, build types and flags) and the Debian package's round
# trip (build, install, run, remove). First of all, the format of the C++
# files; last, each of the newest commits must build on its own
# (SIMPATCH_COMMITS: how many, default 20, or a range BASE..TIP).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
echo "== format =="
"$root/scripts/check-format.sh"
"$root/scripts/build.sh" "$root/build"
"$root/scripts/build.sh" "$root/build-asan" --preset asan
status=0
echo "== tests =="
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)" || status=1
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)" || status=1
echo "== the DOS layer's tests under ThreadSanitizer =="
cmake -S "$root" --preset tsan -B "$root/build-tsan" >/dev/null
cmake --build "$root/build-tsan" -j"$(nproc)" --target dos_tests >/dev/null
# Without address randomisation: the sanitizer's fixed memory layout does not
# fit every kernel's random placing.
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R "$root/build-tsan/machine/dos_tests" \
  --gtest_brief=1 || status=1
echo "== tests and the headless demo under valgrind's memcheck =="
"$root/scripts/valgrind.sh" "$root/build" || status=1
echo "== fuzzers, 10 seconds each, longer where they still find new paths =="
"$root/scripts/fuzz.sh" 10 || status=1
echo "== builds with GCC and Clang, Release, RelWithDebInfo, Debug and Debian's flags =="
"$root/scripts/flags.sh" || status=1
echo "== the programs alone in Release, and the Debian package =="
"$root/scripts/package.sh" || status=1
echo "== README's build packages in a fresh Debian =="
if [ "$(id -u)" -eq 0 ]; then
  "$root/scripts/chroot-check.sh" || status=1
else
  sudo "$root/scripts/chroot-check.sh" || status=1
fi
echo "== the per-commit build check fails a commit that does not build =="
"$root/scripts/check-commits-test.sh" || status=1
commits=${SIMPATCH_COMMITS:-20}
echo "== each commit of $commits builds =="
"$root/scripts/check-commits.sh" "$commits" || status=1
exit $status
