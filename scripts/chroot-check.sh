#!/usr/bin/env bash
# README's build packages, checked in a fresh Debian bookworm made by
# debootstrap: only the packages README's "Building only the programs" names
# are installed there, then the Release build, `cpack -G DEB`, `apt-get
# install ./simpatch_*.deb` (which must bring bwrap), the installed demo to
# "Update is finished.", and lintian on the package (from this machine).
# It downloads the packages anew each time (some 400 of them) and takes about
# a minute here; scripts/test.sh runs it.
#
# usage: scripts/chroot-check.sh [FOLDER]   (as root; FOLDER: where the
#   system is made, default a temporary folder, removed at the end; a FOLDER
#   that holds a system already is used as it is)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "chroot-check: FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run it as root (debootstrap and chroot)"
for tool in debootstrap chroot lintian; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

# The packages as README names them, from its install line.
packages=$(sed -n '/^## Building only the programs/,/^## /s/^sudo apt-get install \(.*\)$/\1/p' \
  "$root/README.md" | head -1)
[ -n "$packages" ] || fail "README.md names no 'sudo apt-get install' line under Building only the programs"
echo "README's packages: $packages"

made=""
sys=${1:-}
if [ -z "$sys" ]; then
  sys=$(mktemp -d /var/tmp/simpatch-chroot-XXXXXX)
  chmod 755 "$sys"  # apt downloads as its own user
  made=$sys
fi
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  if [ -n "$made" ]; then rm -rf --one-file-system "$made"; fi
}
trap cleanup EXIT
in_chroot() { chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

start=$SECONDS
if [ ! -x "$sys/usr/bin/apt-get" ]; then
  # The mirror this machine's own apt uses.
  mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list)
  echo "== debootstrap bookworm from $mirror =="
  debootstrap --variant=minbase bookworm "$sys" "$mirror" >/dev/null || fail "debootstrap failed"
fi
echo "system: $((SECONDS - start)) s"
# The system's root a mount point of its own, as bwrap needs it to be.
mount --bind "$sys" "$sys"
mounted+=("$sys")
for m in proc dev dev/pts sys; do
  mkdir -p "$sys/$m"
  case $m in
    proc) mount -t proc proc "$sys/proc" ;;
    *) mount --bind "/$m" "$sys/$m" ;;
  esac
  mounted+=("$sys/$m")
done
cp /etc/resolv.conf "$sys/etc/resolv.conf"

step=$SECONDS
echo "== apt-get install $packages =="
in_chroot apt-get update -q >/dev/null || fail "apt-get update failed"
# shellcheck disable=SC2086
in_chroot apt-get install -y -q $packages >"$sys/apt.log" 2>&1 ||
  fail "apt-get install failed: $(tail -3 "$sys/apt.log")"
echo "packages: $((SECONDS - step)) s, $(in_chroot dpkg-query -W -f='.\n' | wc -l) installed"

step=$SECONDS
echo "== the Release build and the package =="
rm -rf "$sys/src"
mkdir -p "$sys/src"
(cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$sys/src"
in_chroot sh -c 'cd /src && cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DSIMPATCH_MAINTAINER="simpatch check <check@simpatch.invalid.example>" \
    -DCMAKE_INSTALL_PREFIX=/usr -DSIMPATCH_HARDENING=ON' >"$sys/build.log" 2>&1 ||
  fail "configure failed: $(grep -m3 -iE 'error|could not' "$sys/build.log")"
in_chroot sh -c "cmake --build /src/build-release -j$(nproc)" >>"$sys/build.log" 2>&1 ||
  fail "the build failed: $(grep -m3 -i 'error' "$sys/build.log")"
in_chroot sh -c 'cd /src/build-release && cpack -G DEB' >>"$sys/build.log" 2>&1 ||
  fail "cpack failed: $(tail -3 "$sys/build.log")"
deb=$(cd "$sys/src/build-release" && ls simpatch_*.deb)
echo "build and package: $((SECONDS - step)) s, $deb"

step=$SECONDS
echo "== apt-get install ./$deb =="
in_chroot sh -c "cd /src/build-release && apt-get install -y -q ./$deb" >"$sys/install.log" 2>&1 ||
  fail "installing the package failed: $(tail -3 "$sys/install.log")"
in_chroot sh -c 'command -v bwrap' >/dev/null || fail "the package did not bring bwrap"
in_chroot sh -c 'cd /tmp && DEMO_HEADLESS=1 /usr/share/simpatch/demo/demo.sh /tmp/demo' \
  >"$sys/demo.log" 2>&1 || fail "the installed demo failed: $(tail -3 "$sys/demo.log")"
grep -q '"Update is finished."' "$sys/tmp/demo/transcript.txt" ||
  fail "the installed demo did not finish its update"
echo "installed and run: $((SECONDS - step)) s, the demo says \"Update is finished.\""

lint=$(lintian -EvI --pedantic --tag-display-limit 0 "$sys/src/build-release/$deb" 2>&1) || true
if echo "$lint" | grep -E '^[EW]: '; then fail "lintian finds errors or warnings"; fi
echo "lintian --pedantic: no error or warning"
echo "chroot-check: README's packages build, package and run the demo ($((SECONDS - start)) s)"
