#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, where missing.
set -eu
need=()
pkgs="build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev zlib1g-dev
      libsdl2-dev nasm dosbox bubblewrap xvfb xdotool xauth clang libclang-rt-14-dev valgrind clang-format
      dpkg-dev file man-db groff-base desktop-file-utils libarchive-dev zip dosfstools mtools"
# The demo's test reads its update disks back from their zip archives.
pkgs="$pkgs unzip"
# The package is checked by lintian; README's build packages in a fresh
# Debian made by debootstrap (scripts/chroot-check.sh).
pkgs="$pkgs lintian debootstrap"
# The archive tests make their 7z, tar.bz2 and tar.xz disks with these.
pkgs="$pkgs p7zip-full bzip2 xz-utils"
# bench/undo.sh times the kept copy on an XFS or btrfs loop image too, where files clone.
pkgs="$pkgs xfsprogs btrfs-progs"
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi
