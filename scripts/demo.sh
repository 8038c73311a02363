#!/usr/bin/env bash
# Builds simpatch and runs the demo update: in a window when a display is
# present, else headless, leaving its screens and transcript in demo-out/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
out="$root/demo-out"
"$root/tools/demo/make-demo.sh" "$root/build" "$out/drives"
drives=(--mount "C:$out/drives/c" --mount "A:$out/drives/disk1" --mount "A:$out/drives/disk2"
        --start 'A:\SIMPATCH.EXE' --capture "$out/capture")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${DEMO_HEADLESS:-0}" != 1 ]; then
  echo "demo: window (Ctrl-F4 puts disk 2 in when asked; Ctrl-F5 saves a screenshot)"
  exec "$root/build/simpatch/simpatch" "${drives[@]}"
fi
rm -rf "$out/screens"
mkdir -p "$out/screens"
"$root/build/simpatch/simpatch" --video headless "${drives[@]}" \
  --script "$root/tools/demo/demo.script" --shots "$out/screens" --transcript "$out/transcript.txt"
status=$?
echo "demo: exit $status; screens in $out/screens, transcript in $out/transcript.txt"
exit $status
