#!/usr/bin/env bash
# A user's build and the Debian package, end to end:
#   1. a fresh Release tree with BUILD_TESTING=OFF: GTest and the benchmark
#      library are not looked for, no test or benchmark target is made, and
#      the two programs built run the headless demo to its end;
#   2. `cpack -G DEB` there; the package carries the window module, and its
#      dependencies name SDL2 (the module's), libpng and libarchive;
#   3. the package installed with dpkg -i: the installed simpatch --version,
#      the window module loaded by it and its window open on a virtual X server,
#      the demo run from the installed files (the same transcript as the
#      build's), the manual pages rendered without a warning; then removed.
# usage: scripts/package.sh [BUILD_DIR]     (the round trip needs root or sudo)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
fail() { echo "package: FAIL: $*" >&2; exit 1; }
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

echo "== Release build of the programs alone (BUILD_TESTING=OFF) =="
rm -rf "$build"
# As a Debian package is built: installed under /usr (the window module in
# the multiarch library folder), with the hardening flags.
cmake -S "$root" --preset release -B "$build" >/dev/null
if grep -qiE '^(GTest|GTEST|benchmark)_' "$build/CMakeCache.txt"; then
  fail "GTest or the benchmark library was looked for: $(grep -iE '^(GTest|GTEST|benchmark)_' "$build/CMakeCache.txt" | head -1)"
fi
targets=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. //p')
stray=$(echo "$targets" | grep -E '_(tests?|bench|fuzz)$|^(test|e2e_.*|testsupport)$' || true)
[ -z "$stray" ] || fail "test or benchmark targets configured: $stray"
cmake --build "$build" -j"$(nproc)" >/dev/null
work=$(mktemp -d)
# The installed demo keeps its copy of the installation here, not in the home.
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
"$root/tools/demo/make-demo.sh" "$build" "$work/drives" >/dev/null
d=$work/drives
"$build/simpatch/simpatch" --video headless --mount "C:$d/c" --mount "A:$d/disk1" \
  --mount "A:$d/disk2" --start 'A:\SIMPATCH.EXE' --script "$root/tools/demo/demo.script" \
  --shots "$work/shots" --transcript "$work/transcript.txt" ||
  fail "the demo from the Release build ended with status $?"
grep -q '"Update is finished."' "$work/transcript.txt" || fail "the demo did not finish its update"
echo "demo from $build: finished, $(ls "$work/shots" | wc -l) screens"

echo "== the Debian package =="
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/simpatch_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
for lib in libsdl2 libpng16 libarchive13 libstdc++6 libc6 bubblewrap; do
  echo "$depends" | grep -q "$lib" || fail "the package does not depend on $lib"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = dosbox ] || fail "the package does not recommend dosbox"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
lintian_out=$(lintian -EvI --pedantic --tag-display-limit 0 "$deb" 2>&1) || true
if echo "$lintian_out" | grep -E '^[EW]: '; then
  fail "lintian finds errors or warnings in $(basename "$deb")"
fi
echo "lintian --pedantic: no error or warning ($(echo "$lintian_out" | grep -cE '^[IPX]: ') notes)"
module=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | grep '/simpatch/simpatch-window\.so$' || true)
[ -n "$module" ] || fail "the package carries no window module"
echo "window module: ${module#.}"

# One round trip at a time on a machine, and never over an installed copy.
exec 9>/tmp/simpatch-package.lock
flock 9
if dpkg-query -W -f='${Status}' simpatch 2>/dev/null | grep -q "install ok installed"; then
  fail "simpatch is installed on this machine already; the round trip would replace it"
fi
$SUDO dpkg -i "$deb" >/dev/null
status=0
(
  set -e
  [ "$(command -v simpatch)" = /usr/bin/simpatch ] || fail "simpatch is not on the path as /usr/bin/simpatch"
  version=$(simpatch --version)
  echo "installed: $version, $(sqclear --version)"
  [ "$version" = "simpatch $(sed -n 's/^#define SIMPATCH_VERSION "\(.*\)"/\1/p' "$build/generated/version.h")" ] ||
    fail "simpatch --version says '$version'"
  # The installed module is the one loaded: without a display it says so.
  mkdir -p "$work/empty"
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER simpatch --video window \
    --mount "C:$work/empty" --start 'C:\SIMPATCH.EXE' </dev/null 2>&1 >/dev/null || true)
  [ "$err" = "simpatch: no display: set DISPLAY or use --video headless" ] ||
    fail "the installed simpatch did not load its window module: $err"
  # And it opens its window. The run is waited for while its display is
  # still there: one that loses its X server leaves its machine's folder.
  shown=$(xvfb-run -a sh -c 'simpatch --mount "C:$1" --start "C:\SIMPATCH.EXE" </dev/null \
      >/dev/null 2>&1 & p=$!
    timeout 15 xdotool search --sync --name "^SIMPATCH" getwindowname; kill $p; wait $p' sh "$work/empty")
  case $shown in
    SIMPATCH*) echo "installed window: $shown" ;;
    *) fail "the installed simpatch opened no window under Xvfb" ;;
  esac
  (cd "$work" && DEMO_HEADLESS=1 /usr/share/simpatch/demo/demo.sh "$work/installed-demo" >/dev/null) ||
    fail "the installed demo ended with status $?"
  cmp -s "$work/transcript.txt" "$work/installed-demo/transcript.txt" ||
    fail "the installed demo's transcript differs from the build's"
  echo "installed demo: the same transcript as the build's"
  # A folder that holds something else is no place for the demo's drives.
  mkdir -p "$work/own"
  echo mine > "$work/own/file.txt"
  demo_status=0
  (cd "$work" && DEMO_HEADLESS=1 /usr/share/simpatch/demo/demo.sh "$work/own" >/dev/null 2>&1) ||
    demo_status=$?
  [ $demo_status -eq 2 ] && [ "$(ls "$work/own")" = file.txt ] ||
    fail "the demo used a folder that was not its own (status $demo_status)"
  # Pages a local policy kept from being installed are read from the package.
  pages=$work/pages
  mkdir -p "$pages"
  for page in simpatch.6 sqclear.6; do
    if [ -f "/usr/share/man/man6/$page.gz" ]; then
      zcat "/usr/share/man/man6/$page.gz" > "$pages/$page"
    else
      dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man6/$page.gz" | zcat > "$pages/$page"
    fi
    warnings=$(groff -ww -man -z "$pages/$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
    warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$pages/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns on $page: $warnings"
    lexgrog "$pages/$page" >/dev/null || fail "lexgrog finds no NAME section in $page"
    wide=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$pages/$page" 2>/dev/null | awk 'length > 80' | head -1)
    [ -z "$wide" ] || fail "$page renders wider than 80 columns: $wide"
  done
  echo "manual pages: simpatch.6 and sqclear.6 render without warnings"
  desktop-file-validate /usr/share/applications/simpatch.desktop ||
    fail "the desktop entry does not validate"
  [ -s /usr/share/icons/hicolor/128x128/apps/simpatch.png ] || fail "no icon installed"
) || status=1
$SUDO dpkg --purge simpatch >/dev/null
[ ! -e /usr/bin/simpatch ] || fail "dpkg --purge left /usr/bin/simpatch"
[ $status -eq 0 ] || exit 1
echo "package: installed, checked and removed again"
