#!/usr/bin/env bash
# Builds simpatch and runs the demo update: in a window when a display is
# present, else headless, leaving its screens and transcript in demo-out/.
#   demo.sh [--images | --zip]
# --images runs it from the update disks as 1.44 M floppy images, --zip from
# the disks as zip archives; without, from the disks as folders.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
disks=folders
case ${1:-} in
  "") ;;
  --images) disks=images ;;
  --zip) disks=zip ;;
  *) echo "usage: demo.sh [--images | --zip]" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
out="$root/demo-out"
d="$out/drives"
case $disks in
  folders) "$root/tools/demo/make-demo.sh" "$root/build" "$d"
           a1=$d/disk1 a2=$d/disk2 ;;
  images) "$root/tools/demo/make-demo.sh" --images "$root/build" "$d"
          a1=$d/disk1.img a2=$d/disk2.img ;;
  zip) "$root/tools/demo/make-demo.sh" --zip "$root/build" "$d"
       a1=$d/disk1.zip a2=$d/disk2.zip ;;
esac
drives=(--mount "C:$d/c" --mount "A:$a1" --mount "A:$a2"
        --start 'A:\SIMPATCH.EXE' --capture "$out/capture")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${DEMO_HEADLESS:-0}" != 1 ]; then
  echo "demo: window (Ctrl-F4 puts disk 2 in when asked; Ctrl-F5 saves a screenshot)"
  exec "$root/build/simpatch/simpatch" "${drives[@]}"
fi
rm -rf "$out/screens"
mkdir -p "$out/screens"
status=0
"$root/build/simpatch/simpatch" --video headless "${drives[@]}" \
  --script "$root/tools/demo/demo.script" --shots "$out/screens" --transcript "$out/transcript.txt" ||
  status=$?
echo "demo: exit $status; screens in $out/screens, transcript in $out/transcript.txt"
exit $status
