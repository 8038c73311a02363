#!/usr/bin/env bash
# Configures and builds one tree:
#   scripts/build.sh [DIR [--preset NAME] [extra cmake args]]
# by a preset of CMakePresets.json, default dev: a developer's tree, where
# warnings are errors and the benchmarks are built (the extra arguments come
# after, and may turn either off).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
preset=dev
if [ "${1:-}" = --preset ]; then
  preset=${2:?--preset needs a name}
  shift 2
fi
cmake -S "$root" --preset "$preset" -B "$dir" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
