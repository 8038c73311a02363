#!/usr/bin/env bash
# The builds users and distributions make, each with warnings as errors:
# GCC and Clang, Release, RelWithDebInfo, Debug and Debian's default flags
# (dpkg-buildflags, exported as CFLAGS, CXXFLAGS and LDFLAGS, with
# CMAKE_BUILD_TYPE=None as Debian's packaging builds; DEB_BUILD_MAINT_OPTIONS
# from the environment, such as hardening=+all, changes them). Most build the two
# programs alone; GCC Release builds the tests too (GCC's -O3 warns where -O2
# does not). GCC RelWithDebInfo with the tests is the plain tree
# scripts/test.sh builds and GCC Release without them scripts/package.sh's.
# Each tree is a preset of CMakePresets.json (gcc-release ... clang-debian).
#   scripts/flags.sh [WORK_DIR]     (default build-flags/; its trees are kept)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-flags}
mkdir -p "$work"
status=0
# variant: compiler, build type, tests
variants=(
  "gcc Release ON"
  "gcc Debug OFF"
  "gcc debian OFF"
  "clang Release OFF"
  "clang RelWithDebInfo OFF"
  "clang Debug OFF"
  "clang debian OFF"
)
for v in "${variants[@]}"; do
  read -r compiler type tests <<<"$v"
  dir=$work/$compiler-$type
  # The preset names the compiler and the build type.
  preset=$compiler-${type,,}
  env=()
  if [ "$type" = debian ]; then
    # CMake reads no CPPFLAGS: they go with the compiler flags, as debhelper does.
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    env+=("CFLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags"
          "CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags"
          "LDFLAGS=$(dpkg-buildflags --get LDFLAGS)")
  fi
  what=programs
  [ "$tests" = ON ] && what="programs and tests"
  echo "-- $compiler $type: $what"
  # Each tree keeps its compiler and flags from its first configure.
  if ! env "${env[@]}" cmake -S "$root" --preset "$preset" -B "$dir" >"$dir.log" 2>&1 ||
     ! cmake --build "$dir" -j"$(nproc)" >>"$dir.log" 2>&1; then
    echo "FAIL: $compiler $type does not build cleanly:"
    grep -E 'error|warning' "$dir.log" | head -20
    status=1
  fi
done
exit $status
