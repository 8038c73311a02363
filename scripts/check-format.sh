#!/usr/bin/env bash
# Fails when a C++ file of the tree is not as clang-format (.clang-format)
# writes it; `clang-format -i FILE` mends one.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format check: every C++ file as clang-format writes it"
