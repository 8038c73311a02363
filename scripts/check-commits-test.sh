#!/usr/bin/env bash
# The per-commit build check, tried on a scratch repository of its own (a
# small CMake project holding a copy of scripts/check-commits.sh), so that
# it takes seconds and leaves this repository alone:
#  - every commit builds: it passes;
#  - a commit that does not build, planted on a scratch branch: it fails,
#    names that commit and shows the compiler's error whole;
#  - a commit that fails only over what an earlier commit left in the build
#    directory: it is built again from clean and passes;
#  - commit messages: a subject over 72 characters, no body for a change
#    beyond one line;
#  - an empty range, and a shallow clone of one commit.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
repo=$scratch/repo
fail=0
check() { # what, expected status, command...
  local what=$1 want=$2
  shift 2
  "$@" >"$scratch/out" 2>&1
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: exit status $got, not $want:"
    sed 's/^/  /' "$scratch/out"
    fail=1
    return 1
  fi
  return 0
}
shows() { # what, extended regex the last output must hold
  grep -q -E "$2" "$scratch/out" || {
    echo "FAIL: $1: no line matching '$2' in:"
    sed 's/^/  /' "$scratch/out"
    fail=1
  }
}
commit() { # subject [body]
  git -C "$repo" add -A && git -C "$repo" commit -q -m "$1" -m "${2-Why: a step of the test of the check.}"
}

mkdir -p "$repo/scripts"
git -C "$repo" init -q -b main
git -C "$repo" config user.email check@example.org
git -C "$repo" config user.name check
cp "$root/scripts/check-commits.sh" "$repo/scripts/"
cat >"$repo/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(scratch CXX)
add_executable(one one.cpp)
EOF
printf 'int main() { return 0; }\n' >"$repo/one.cpp"
commit "one builds"
printf 'int two() { return 2; }\nint main() { return two() - 2; }\n' >"$repo/one.cpp"
commit "two builds"

check "every commit builds" 0 "$repo/scripts/check-commits.sh" 20 2 &&
  shows "every commit builds" '^each of 2 commit\(s\) in the newest 20 of [0-9a-f]+ builds'
check "an empty range" 2 "$repo/scripts/check-commits.sh" HEAD..HEAD 2 &&
  shows "an empty range" '^no commits in HEAD\.\.HEAD'
check "a count of none" 2 "$repo/scripts/check-commits.sh" 0 2

# A commit that does not build, on a scratch branch, with a good one after it.
git -C "$repo" checkout -q -b planted
printf 'int two() { return 2; }\nint main() { return two() - undeclared_name; }\n' >"$repo/one.cpp"
commit "planted: does not build"
printf 'int main() { return 0; }\n' >"$repo/one.cpp"
commit "mended"
check "a planted commit that does not build" 1 "$repo/scripts/check-commits.sh" 3 2 && {
  shows "the planted commit named" '^BROKEN   [0-9a-f]+ planted: does not build$'
  shows "the error whole: its line" "one\.cpp:2:.*error: .+undeclared_name.+ was not declared"
  shows "the error whole: the code" 'return two\(\) - undeclared_name;'
  shows "the commits after it still built" '^builds   [0-9a-f]+ mended'
  shows "the count" '^1 of 3 commit\(s\) in the newest 3 of [0-9a-f]+ do not build'
}
check "a range holding the planted commit" 1 "$repo/scripts/check-commits.sh" main..planted 2

# Stale in the build directory only: the first commit generates a header
# there that does not compile; the next stops generating it and includes it
# where it exists. Built on the first one's tree it fails; from clean it builds.
git -C "$repo" checkout -q main
git -C "$repo" checkout -q -b stale
cat >>"$repo/CMakeLists.txt" <<'EOF'
file(WRITE ${CMAKE_BINARY_DIR}/gen/extra.h "#error left from an earlier commit\n")
EOF
commit "generates a header"
sed -i '/extra.h/d' "$repo/CMakeLists.txt"
echo 'target_include_directories(one PRIVATE ${CMAKE_BINARY_DIR}/gen)' >>"$repo/CMakeLists.txt"
printf '#if __has_include("extra.h")\n#include "extra.h"\n#endif\nint main() { return 0; }\n' \
  >"$repo/one.cpp"
commit "no longer generates it"
check "a commit broken only by an earlier commit's build" 0 "$repo/scripts/check-commits.sh" 2 2 &&
  shows "built again from clean" '^builds   [0-9a-f]+ no longer generates it \(from clean only'

# Messages: a subject over 72 characters, a change of more than one line
# without a body; a one-line change needs none.
git -C "$repo" checkout -q main
git -C "$repo" checkout -q -b messages
printf 'int two() { return 2; }\nint main() { return two() - 2; } // one line\n' >"$repo/one.cpp"
commit "a one-line change says it all in its subject" ""
printf 'int one() { return 1; }\nint main() { return one() - 1; }\n' >"$repo/one.cpp"
commit "no body" ""
printf 'int main() { return 0; }\n' >"$repo/one.cpp"
commit "$(printf 'a subject%.0s' {1..9})"
check "messages that break the rule" 1 "$repo/scripts/check-commits.sh" 3 2 && {
  shows "a change without a body" '^MESSAGE  [0-9a-f]+ no body: no body for a change of 4 lines$'
  shows "a long subject" '^MESSAGE  [0-9a-f]+ a subject.*: the subject has 81 characters, more than 72$'
  shows "the count" '^2 message\(s\) in the newest 3 of [0-9a-f]+ break the rule'
  shows "every commit still built" '^each of 3 commit\(s\) in the newest 3 of [0-9a-f]+ builds'
}
check "a one-line change without a body" 0 "$repo/scripts/check-commits.sh" messages~3..messages~2 2
# A commit made before the rule came (its check reads no messages) is not
# held to it.
git -C "$repo" checkout -q main
git -C "$repo" checkout -q -b before
grep -v 'MESSAGE  ' "$root/scripts/check-commits.sh" >"$repo/scripts/check-commits.sh"
printf 'int one() { return 1; }\nint main() { return one() - 1; }\n' >"$repo/one.cpp"
commit "$(printf 'a subject%.0s' {1..9})" ""
cp "$root/scripts/check-commits.sh" "$repo/scripts/"
commit "the rule comes"
check "a commit from before the rule" 0 "$repo/scripts/check-commits.sh" 2 2

# A shallow clone holding only its tip.
git -C "$repo" checkout -q main
git clone -q --depth 1 "file://$repo" "$scratch/shallow" 2>/dev/null
check "a shallow clone" 0 "$scratch/shallow/scripts/check-commits.sh" 20 2 &&
  shows "a shallow clone" '^\(a shallow clone: 1 commit\(s\) at hand\)'

# The check leaves no worktree behind.
if [ "$(git -C "$repo" worktree list | wc -l)" -ne 1 ]; then
  echo "FAIL: a scratch worktree was left:"
  git -C "$repo" worktree list
  fail=1
fi
[ $fail -eq 0 ] && echo "check-commits: passes clean commits, fails a planted broken one, retries from clean"
exit $fail
