#!/usr/bin/env bash
# The window front end is a module simpatch loads only for a window:
#   - the binary links no SDL, and a headless run loads neither the module
#     nor SDL;
#   - without a display the module, where simpatch looks for it (beside the
#     binary, or in the library folder of an installed tree), is loaded and
#     says so ("no display"); where it is missing, planted only in the
#     working folder or on LD_LIBRARY_PATH, or is not a module of ours, the
#     run is the graphics failure with the loader's reason;
#   - under a virtual X server the window's run maps SDL and the module.
#
# usage: window_module_test.sh SIMPATCH BUILD_DIR
set -u
simpatch=${1:?usage: window_module_test.sh SIMPATCH BUILD_DIR}
build=${2:?usage: window_module_test.sh SIMPATCH BUILD_DIR}
simpatch=$(realpath "$simpatch")
module=$(dirname "$simpatch")/simpatch-window.so
source "$(dirname "$0")/window_support.sh" "window module test"
[ -f "$module" ] || fail "no module beside $simpatch"

mkdir -p "$tmp/c" "$tmp/cwd"
drives=(--mount "C:$tmp/c" --start 'C:\SIMPATCH.EXE')

if ldd "$simpatch" | grep -i sdl; then fail "simpatch links SDL"; fi
printf 'key Enter\n' >"$tmp/script.txt"
LD_DEBUG=files "$simpatch" --video headless "${drives[@]}" --script "$tmp/script.txt" \
  >"$tmp/stdout.txt" 2>"$tmp/loads.txt"
grep -q 'file=libpng' "$tmp/loads.txt" || fail "LD_DEBUG shows no library loads: $(head -3 "$tmp/loads.txt")"
if grep -E 'file=[^ ]*(SDL|simpatch-window)' "$tmp/loads.txt"; then
  fail "a headless run loaded the window's libraries"
fi
echo "headless: no SDL linked or loaded"

# window BINARY: a window run without a display, from $tmp/cwd; its
# standard error in $tmp/stderr.txt, the status in $status.
window() {
  status=0
  (cd "$tmp/cwd" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    LD_LIBRARY_PATH="$tmp/cwd" "$1" --video window "${drives[@]}" \
    </dev/null >"$tmp/stdout.txt" 2>"$tmp/stderr.txt") || status=$?
}

# A binary of its own in a fresh folder, with or without a module beside it.
fresh() {
  rm -rf "$tmp/alone" "$tmp/cwd"/*
  mkdir -p "$tmp/alone"
  cp "$simpatch" "$tmp/alone/simpatch"
}
not_loaded() {  # EXPECTED-TEXT CASE
  [ $status -eq 1 ] || fail "$2: status $status"
  grep -q "Graphics initialization failure" "$tmp/stdout.txt" || fail "$2: no graphics failure"
  grep -q "^simpatch: no window front end: .*$1.*: use --video headless\$" "$tmp/stderr.txt" ||
    fail "$2: $(cat "$tmp/stderr.txt")"
  echo "$2: not loaded ($(cat "$tmp/stderr.txt"))"
}
loaded() {  # CASE
  [ $status -eq 1 ] || fail "$1: status $status"
  grep -q "^simpatch: no display: set DISPLAY or use --video headless\$" "$tmp/stderr.txt" ||
    fail "$1: $(cat "$tmp/stderr.txt")"
  echo "$1: loaded"
}

window "$simpatch"
loaded "beside the binary in the build tree"

fresh
window "$tmp/alone/simpatch"
not_loaded "$tmp/alone/simpatch-window.so: cannot open shared object file" "missing"

fresh
cp "$module" "$tmp/cwd/simpatch-window.so"
window "$tmp/alone/simpatch"
not_loaded "cannot open shared object file" "in the working folder and on LD_LIBRARY_PATH only"

fresh
echo "not a module" >"$tmp/alone/simpatch-window.so"
window "$tmp/alone/simpatch"
not_loaded "$tmp/alone/simpatch-window.so: .*\(invalid ELF header\|file too short\)" "not a library"

fresh
libz=$(ldd "$simpatch" | awk '$1 ~ /^libz\.so/ { print $3 }')
[ -f "$libz" ] || fail "no libz to stand in for a foreign library"
cp "$libz" "$tmp/alone/simpatch-window.so"
window "$tmp/alone/simpatch"
not_loaded "not a window module of this program" "another library"

fresh
cp "$module" "$tmp/alone/simpatch-window.so"
window "$tmp/alone/simpatch"
loaded "beside a copied binary"

# The installed tree, the module in its library folder.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null || fail "cmake --install failed"
installed=$(find "$tmp/prefix" -name simpatch-window.so)
case $installed in
  "$tmp/prefix"/lib*/simpatch/simpatch-window.so) ;;
  *) fail "module installed as '$installed'" ;;
esac
window "$tmp/prefix/bin/simpatch"
loaded "installed in ${installed#"$tmp/prefix/"}"
rm "$installed"
window "$tmp/prefix/bin/simpatch"
not_loaded "cannot open shared object file" "installed tree without the module"

start_xvfb
"$simpatch" "${drives[@]}" --scale 1 </dev/null >"$tmp/stdout.txt" 2>"$tmp/stderr.txt" &
run_pid=$!
wid=$(timeout 15 xdotool search --sync --name '^SIMPATCH' | head -1)
[ -n "$wid" ] || fail "no simpatch window"
grep -q 'libSDL2' "/proc/$run_pid/maps" || fail "the window's run maps no SDL"
grep -q 'simpatch-window.so' "/proc/$run_pid/maps" || fail "the window's run maps no module"
echo "window: SDL and the module mapped"
