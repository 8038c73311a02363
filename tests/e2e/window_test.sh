#!/usr/bin/env bash
# simpatch in its window under a virtual X server, driven by synthetic keys:
# Enter on the first introductory screen (Continue), Ctrl-F5 on the second,
# then Tab and Enter (Quit); on the first screen Alt-Enter twice (full screen
# without a window manager: the window takes the desktop's size, and gives
# it back). The run must end with status 0 after showing
# "Update aborted"; the Ctrl-F5 picture must equal, byte for byte, the
# headless screenshot of the same screen; and waiting at a prompt must not
# keep a core busy.
#
# usage: window_test.sh SIMPATCH
set -u
simpatch=${1:?usage: window_test.sh SIMPATCH}

source "$(dirname "$0")/window_support.sh" "window test"

mkdir -p "$tmp/a" "$tmp/c"
drives=(--mount "A:$tmp/a" --mount "C:$tmp/c" --start 'A:\SIMPATCH.EXE')

# The same screens headless: its picture of the second introductory screen.
printf 'key Enter\nshot second\nkey Tab\nkey Enter\n' >"$tmp/script.txt"
"$simpatch" --video headless "${drives[@]}" --script "$tmp/script.txt" --shots "$tmp/shots" \
  >/dev/null 2>&1 || fail "the headless run failed"
[ -f "$tmp/shots/second.png" ] || fail "the headless run wrote no second.png"

start_xvfb
"$simpatch" "${drives[@]}" --scale 1 --transcript "$tmp/transcript.txt" --capture "$tmp/capture" \
  </dev/null >"$tmp/stdout.txt" 2>"$tmp/stderr.txt" &
run_pid=$!

wid=$(timeout 15 xdotool search --sync --name '^SIMPATCH' | head -1)
[ -n "$wid" ] || fail "no simpatch window"
xdotool getwindowname "$wid" | grep -q 'drive A: disk 1 of 1 - Ctrl-F4 next disk' ||
  fail "title: $(xdotool getwindowname "$wid")"
xdotool windowfocus --sync "$wid"

wait_for '^== wait 1 ' "$tmp/transcript.txt"
grep -q '" Continue..."' "$tmp/transcript.txt" || fail "not the first introductory screen"

# Waiting at a prompt sleeps: after 3 s of it the whole run has used well
# under a second of CPU time.
sleep 3
read -r -a stat <"/proc/$run_pid/stat"
ticks=$((stat[13] + stat[14]))
hz=$(getconf CLK_TCK)
echo "CPU time after 3 s at the first prompt: $((ticks * 1000 / hz)) ms"
[ $((ticks * 1000 / hz)) -lt 1000 ] || fail "the waiting program used $ticks ticks of CPU"

# Full screen with no window manager: the window takes the 1280 x 1024
# desktop, the frame shown 1280 x 960 from y 32; frame pixel (600, 250) is
# window pixel (1201, 718) and shows as in the headless picture.
want=$(python3 "$xwin" png "$tmp/shots/001.png" 600 250)
xdotool key alt+Return
wait_size "$wid" "1280 1024"
sleep 0.3
got=$(python3 "$xwin" pixel "$wid" 1201 718)
[ "$got" = "$want" ] || fail "full screen shows $got at frame (600, 250), not $want"
xdotool key alt+Return
wait_size "$wid" "640 480"

xdotool key Return
wait_for '^== wait 2 ' "$tmp/transcript.txt"
grep -q 'Warning! This update will delete your old squadrons.' "$tmp/transcript.txt" ||
  fail "not the second introductory screen"
xdotool key ctrl+F5
wait_for '^screenshot saved: ' "$tmp/stderr.txt"
capture=$(sed -n 's/^screenshot saved: //p' "$tmp/stderr.txt" | head -1)
[ "$capture" = "$tmp/capture/simpatch_001.png" ] || fail "screenshot at $capture"

xdotool key Tab
wait_for '^== wait 3 ' "$tmp/transcript.txt"
xdotool key Return

ends_aborted
cmp "$capture" "$tmp/shots/second.png" || fail "the Ctrl-F5 picture differs from the headless one"
echo "window run: Continue, Quit, \"Update aborted\", exit 0; Ctrl-F5 picture equals the headless one"
