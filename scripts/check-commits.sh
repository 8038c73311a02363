#!/usr/bin/env bash
# Builds each of the newest commits on its own, oldest first, in a scratch
# worktree (warnings are errors, the tests and benchmarks built, not run), and reads
# their messages (a subject of at most 72 characters; a body for a change
# beyond one line):
#   scripts/check-commits.sh [COUNT | BASE..TIP] [BUILD_JOBS]
# COUNT (default 20) takes the newest commits of HEAD, all of them where the
# clone holds fewer (a shallow clone holds only the commits it fetched);
# BASE..TIP takes that range. A range with no commit is an error, never a
# pass. Lists the commits that do not build, with the compiler's errors
# whole, and the messages that break the rule; fails if there are any.
# The scratch build directory is kept from one commit to the next, so each
# build after the first compiles only what the commit changed; a commit that
# fails so is built again from a clean directory before it counts as broken
# (a file an earlier commit left in the build directory is not its fault).
set -u
what=${1:-20}
jobs=${2:-$(nproc)}
usage() {
  echo "usage: $0 [COUNT | BASE..TIP] [BUILD_JOBS]" >&2
  exit 2
}
root=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel) || exit 2
if [[ $what == *..* ]]; then
  commits=$(git -C "$root" rev-list --reverse --topo-order "$what") || exit 2
elif [[ $what =~ ^[1-9][0-9]*$ ]]; then
  commits=$(git -C "$root" rev-list --reverse --topo-order --max-count="$what" HEAD) || exit 2
  what="the newest $what of $(git -C "$root" rev-parse --short HEAD)"
else
  usage
fi
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
if [ -z "$commits" ]; then
  echo "no commits in $what: nothing would be checked"
  exit 2
fi
count=$(echo "$commits" | wc -l)
[ "$(git -C "$root" rev-parse --is-shallow-repository)" = true ] &&
  echo "(a shallow clone: $count commit(s) at hand)"
# The messages first: a subject of at most 72 characters, and a body saying
# why for any change beyond one line (more than one line added and one
# taken away).
# A commit is held to the rule of its own tree: those made before the rule
# came (their check has no MESSAGE lines) are not read.
messages=0
for c in $commits; do
  git -C "$root" show "$c:scripts/check-commits.sh" 2>/dev/null | grep -q 'MESSAGE  ' || continue
  subject=$(git -C "$root" log -1 --format=%s "$c")
  short="$(git -C "$root" rev-parse --short "$c") $(echo "$subject" | cut -c1-80)"
  if [ ${#subject} -gt 72 ]; then
    echo "MESSAGE  $short: the subject has ${#subject} characters, more than 72"
    messages=$((messages + 1))
  fi
  # Merges say what they merge; a first commit, or the first a shallow
  # clone holds, has no change to measure.
  [ "$(git -C "$root" rev-list --no-walk --count --min-parents=2 "$c")" -eq 0 ] || continue
  git -C "$root" rev-parse -q --verify "$c^" >/dev/null || continue
  [ -z "$(git -C "$root" log -1 --format=%b "$c" | tr -d '[:space:]')" ] || continue
  lines=$(git -C "$root" show --numstat --format= "$c" | awk '{ n += ($1 == "-" ? 1 : $1) + ($2 == "-" ? 1 : $2) } END { print n + 0 }')
  if [ "$lines" -gt 2 ]; then
    echo "MESSAGE  $short: no body for a change of $lines lines"
    messages=$((messages + 1))
  fi
done
scratch=$(mktemp -d)
tree="$scratch/tree"
build="$scratch/build"
cleanup() {
  git -C "$root" worktree remove --force "$tree" >/dev/null 2>&1
  git -C "$root" worktree prune >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
git -C "$root" worktree add --detach "$tree" "$(echo "$commits" | head -1)" >/dev/null 2>&1 || {
  echo "cannot make a scratch worktree"
  exit 2
}
# The tree scripts/build.sh makes (the dev preset, spelt out: the commits
# may predate the presets), benchmarks and all.
build_it() {
  cmake -S "$tree" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIMPATCH_WERROR=ON \
    -DSIMPATCH_BENCHMARKS=ON >"$scratch/log" 2>&1 &&
    cmake --build "$build" -j"$jobs" >>"$scratch/log" 2>&1
}
# The errors of a build that failed from clean: what failed is built again
# one step at a time, going on past each failure, so each compiler's
# message comes whole and unmixed with the others (progress lines left out).
# A header that breaks every file including it repeats one error hundreds of
# times: past the first 400 lines only their count is told.
show_errors() {
  if grep -q 'CMake Error' "$scratch/log"; then
    grep -v -E '^-- ' "$scratch/log"
  else
    cmake --build "$build" -j1 -- -k 2>&1 |
      grep -v -E '^\[ *[0-9]+%\] |^make(\[[0-9]+\])?: (Entering|Leaving) directory|^Consolidate compiler'
  fi >"$scratch/errors"
  head -400 "$scratch/errors" | sed 's/^/         /'
  local lines
  lines=$(wc -l <"$scratch/errors")
  [ "$lines" -gt 400 ] && echo "         ... and $((lines - 400)) more lines"
  return 0
}
broken=()
start_all=$(date +%s)
for c in $commits; do
  subject=$(git -C "$root" log -1 --format='%h %s' "$c" | cut -c1-90)
  if ! git -C "$tree" checkout -q --detach "$c"; then
    echo "BROKEN   $subject (cannot check it out)"
    broken+=("$c")
    continue
  fi
  start=$(date +%s)
  if build_it; then
    echo "builds   $subject ($(($(date +%s) - start)) s)"
    continue
  fi
  rm -rf "$build"
  if build_it; then
    echo "builds   $subject (from clean only: $(($(date +%s) - start)) s)"
    continue
  fi
  echo "BROKEN   $subject"
  show_errors
  broken+=("$c")
  rm -rf "$build" # the next commit starts clean, not from a half-built tree
done
took=$(($(date +%s) - start_all))
status=0
if [ $messages -gt 0 ]; then
  echo "$messages message(s) in $what break the rule above"
  status=1
fi
if [ ${#broken[@]} -gt 0 ]; then
  echo "${#broken[@]} of $count commit(s) in $what do not build ($took s)"
  exit 1
fi
echo "each of $count commit(s) in $what builds ($took s)"
exit $status
