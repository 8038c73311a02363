#!/usr/bin/env bash
# Builds each commit of a range on its own, oldest first, in a scratch
# worktree (plain build, no tests): scripts/check-commits.sh BASE..HEAD
# [BUILD_JOBS]. Lists the commits that do not build; fails if there are any.
# The scratch build directory is kept between commits, so each build after
# the first compiles only what the commit changed.
set -u
range=${1:-}
jobs=${2:-8}
if [ -z "$range" ] || [[ $range != *..* ]]; then
  echo "usage: $0 BASE..HEAD [BUILD_JOBS]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel) || exit 2
commits=$(git -C "$root" rev-list --reverse "$range") || exit 2
[ -n "$commits" ] || { echo "no commits in $range"; exit 0; }
scratch=$(mktemp -d)
tree="$scratch/tree"
cleanup() {
  git -C "$root" worktree remove --force "$tree" >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT
git -C "$root" worktree add --detach "$tree" "$(echo "$commits" | head -1)" >/dev/null 2>&1 || {
  echo "cannot make a scratch worktree"; exit 2
}
broken=()
for c in $commits; do
  git -C "$tree" checkout -q --detach "$c" || { broken+=("$c"); continue; }
  start=$(date +%s)
  if cmake -S "$tree" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$scratch/log" 2>&1 &&
    cmake --build "$scratch/build" -j"$jobs" >>"$scratch/log" 2>&1; then
    echo "builds   $(git -C "$root" log -1 --format='%h %s' "$c" | cut -c1-90) ($(($(date +%s) - start)) s)"
  else
    echo "BROKEN   $(git -C "$root" log -1 --format='%h %s' "$c" | cut -c1-90)"
    grep -m3 -E 'error:|\*\*\*' "$scratch/log" | sed 's/^/         /'
    broken+=("$c")
  fi
done
if [ ${#broken[@]} -gt 0 ]; then
  echo "${#broken[@]} commit(s) in $range do not build"
  exit 1
fi
echo "every commit in $range builds"
