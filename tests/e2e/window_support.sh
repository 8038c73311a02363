# Shared by the window tests (sourced): a temporary folder, a virtual X
# server of our own, the run's process, and how to fail and wait.
#   window_support.sh NAME     NAME names the test in its messages
# After sourcing: $tmp, $run_pid (set it when simpatch starts), fail,
# wait_for, wait_size, ends_aborted, start_xvfb (exports DISPLAY), $xwin
# (xwin.py).
test_name=$1
xwin="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/xwin.py"

for tool in Xvfb xdotool python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$test_name: $tool is not installed (scripts/setup.sh installs it)"
    exit 1
  fi
done

tmp=$(mktemp -d)
# Kept updates stay in the test's folder, never the user's own.
export XDG_STATE_HOME=$tmp/state
xvfb_pid=""
run_pid=""
cleanup() {
  # The run ends first, while its display is still there: a run that loses
  # its X server dies without removing its machine's own folder.
  if [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null; then
    local deadline=$((SECONDS + 10))
    while kill -0 "$run_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
    kill -9 "$run_pid" 2>/dev/null
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in transcript.txt stdout.txt stderr.txt tool.log log/tool.log; do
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

# wait_size WINDOW "W H": until the window has that size (5 s at most).
wait_size() {
  local deadline=$((SECONDS + 5))
  until [ "$(python3 "$xwin" size "$1")" = "$2" ]; do
    [ $SECONDS -ge $deadline ] && fail "window size $(python3 "$xwin" size "$1"), not $2"
    sleep 0.1
  done
}

# ends_aborted: the run ends within 15 s, with status 0, after its
# "Update aborted" screen.
ends_aborted() {
  local deadline=$((SECONDS + 15)) status
  while kill -0 "$run_pid" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && fail "simpatch did not end"
    sleep 0.05
  done
  wait "$run_pid"
  status=$?
  run_pid=""
  [ $status -eq 0 ] || fail "exit status $status"
  grep -q '"Update aborted"' "$tmp/transcript.txt" || fail "no \"Update aborted\" screen"
}

# A display of our own, 1280 x 1024, no window manager; Xvfb names its
# number when it is ready.
start_xvfb() {
  exec 3>"$tmp/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  local deadline=$((SECONDS + 15))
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
  export LSAN_OPTIONS="suppressions=$tmp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
}
