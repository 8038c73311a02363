#!/usr/bin/env bash
# simpatch in its window while a child program runs: the demo update with a
# host patch tool that takes 3 s. One second into the first patch a Ctrl-F5
# picture shows the patching screen, a resize is answered by a picture
# filling the new size, and closing the window ends the run with "Update
# aborted" once the tool has finished, before the next patch starts.
#
# usage: window_busy_test.sh SIMPATCH BUILD_DIR
set -u
simpatch=${1:?usage: window_busy_test.sh SIMPATCH BUILD_DIR}
build=${2:?usage: window_busy_test.sh SIMPATCH BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_support.sh" "window busy test"

bash "$here/../../tools/demo/make-demo.sh" "$build" "$tmp/drives" >/dev/null ||
  fail "the demo drives were not made"
# The patch tool of the demo, three seconds slower; it notes its start and
# end on a drive of its own (children see only the drives).
mkdir -p "$tmp/log"
cp "$build/tools/gopatch" "$tmp/drives/disk1/GOPATCH.BIN"
cat >"$tmp/drives/disk1/GOPATCH.EXE" <<TOOL
#!/bin/sh
echo start >>"$tmp/log/tool.log"
sleep 3
echo "end \$(date +%s.%N)" >>"$tmp/log/tool.log"
exec "$tmp/drives/disk1/GOPATCH.BIN" "\$@"
TOOL

start_xvfb
"$simpatch" --mount "C:$tmp/drives/c" --mount "A:$tmp/drives/disk1" --mount "A:$tmp/drives/disk2" \
  --mount "L:$tmp/log" \
  --start 'A:\SIMPATCH.EXE' --scale 1 --transcript "$tmp/transcript.txt" --capture "$tmp/capture" \
  </dev/null >"$tmp/stdout.txt" 2>"$tmp/stderr.txt" &
run_pid=$!

wid=$(timeout 15 xdotool search --sync --name '^SIMPATCH' | head -1)
[ -n "$wid" ] || fail "no simpatch window"
xdotool windowfocus --sync "$wid"
for n in 1 2 3; do
  wait_for "^== wait $n " "$tmp/transcript.txt" 30
  xdotool key Return
done
grep -q '" Update"' "$tmp/transcript.txt" || fail "no main menu"

# One second into the first patch: a picture, and a resize. At 1000 x 700
# the frame shows 933 x 700 from x 33, so a pixel outside the old 640 x 480
# shows frame pixel (600, 250), the blue background of the patching screen.
wait_for '^start' "$tmp/log/tool.log" 30
sleep 1
xdotool key ctrl+F5 windowsize "$wid" 1000 700
wait_for '^screenshot saved: ' "$tmp/stderr.txt" 1
sleep 0.2
# Its size and that pixel, then closing it: the run ends once the tool has
# finished. All in one call, so that it all happens while the tool runs.
seen=$(python3 "$xwin" size "$wid" pixel "$wid" 907 500 close "$wid" | tr '\n' ' ')
closed=$(date +%s.%N)
[ "$seen" = "1000 700 0000AA " ] || fail "the resized window: size and pixel at frame (600, 250): $seen"
shot=$(sed -n 's/^screenshot saved: //p' "$tmp/stderr.txt" | head -1)
# The patching screen: blue background, the green box of "Copying patch file".
[ "$(python3 "$xwin" png "$shot" 10 200)" = 0000AA ] || fail "no blue background in $shot"
[ "$(python3 "$xwin" png "$shot" 125 290)" = 00AA00 ] || fail "no green box in $shot"

ends_aborted
[ "$(grep -c '^start' "$tmp/log/tool.log")" = 1 ] || fail "another patch started after the close"
ended=$(sed -n 's/^end //p' "$tmp/log/tool.log")
[ -n "$ended" ] || fail "the tool was ended; one request lets it finish"
awk "BEGIN { exit !($closed < $ended) }" ||
  fail "the window answered only after the tool had ended ($closed, tool $ended)"
echo "window while the patch tool ran: Ctrl-F5 showed the patching screen, a resize was redrawn, closing ended the run with \"Update aborted\" after the tool"
