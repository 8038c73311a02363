#!/usr/bin/env bash
# simpatch in its window under a virtual X server, driven by synthetic keys:
# Enter on the first introductory screen (Continue), Ctrl-F5 on the second,
# then Tab and Enter (Quit). The run must end with status 0 after showing
# "Update aborted"; the Ctrl-F5 picture must equal, byte for byte, the
# headless screenshot of the same screen; and waiting at a prompt must not
# keep a core busy.
#
# usage: window_test.sh SIMPATCH
set -u
simpatch=${1:?usage: window_test.sh SIMPATCH}

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "window test: $tool is not installed (scripts/setup.sh installs it)"
    exit 1
  fi
done

tmp=$(mktemp -d)
xvfb_pid=""
run_pid=""
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in transcript.txt stdout.txt stderr.txt; do
    [ -f "$tmp/$f" ] && { echo "--- $f"; cat "$tmp/$f"; }
  done
  exit 1
}

# wait_for PATTERN FILE [SECONDS]: until FILE holds a line matching PATTERN.
wait_for() {
  local deadline=$((SECONDS + ${3:-15}))
  until grep -q -- "$1" "$2" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && fail "no '$1' in $(basename "$2") in time"
    kill -0 "$run_pid" 2>/dev/null || fail "simpatch ended early waiting for '$1'"
    sleep 0.05
  done
}

mkdir -p "$tmp/a" "$tmp/c"
drives=(--mount "A:$tmp/a" --mount "C:$tmp/c" --start 'A:\SIMPATCH.EXE')

# The same screens headless: its picture of the second introductory screen.
printf 'key Enter\nshot second\nkey Tab\nkey Enter\n' >"$tmp/script.txt"
"$simpatch" --video headless "${drives[@]}" --script "$tmp/script.txt" --shots "$tmp/shots" \
  >/dev/null 2>&1 || fail "the headless run failed"
[ -f "$tmp/shots/second.png" ] || fail "the headless run wrote no second.png"

# A display of our own; Xvfb names its number when it is ready.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
deadline=$((SECONDS + 15))
until [ -s "$tmp/display" ]; do
  [ $SECONDS -ge $deadline ] && fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
  sleep 0.05
done
export DISPLAY=":$(head -1 "$tmp/display")"
# The pointer off the window, so that only the program places it.
xdotool mousemove 0 0

# Under LeakSanitizer: the desktop bus library keeps its global state to
# the end of the process by design.
echo 'leak:libdbus-1.so' >"$tmp/lsan.supp"
LSAN_OPTIONS="suppressions=$tmp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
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

deadline=$((SECONDS + 15))
while kill -0 "$run_pid" 2>/dev/null; do
  [ $SECONDS -ge $deadline ] && fail "simpatch did not end"
  sleep 0.05
done
wait "$run_pid"
status=$?
run_pid=""
[ $status -eq 0 ] || fail "exit status $status"
grep -q '"Update aborted"' "$tmp/transcript.txt" || fail "no \"Update aborted\" screen"
cmp "$capture" "$tmp/shots/second.png" || fail "the Ctrl-F5 picture differs from the headless one"
echo "window run: Continue, Quit, \"Update aborted\", exit 0; Ctrl-F5 picture equals the headless one"
