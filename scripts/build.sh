#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [DIR [extra cmake args]]
# A developer's tree: warnings are errors and the benchmarks are built (the
# extra arguments come after, and may turn either off).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIMPATCH_WERROR=ON \
  -DSIMPATCH_BENCHMARKS=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
