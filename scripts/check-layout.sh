#!/usr/bin/env bash
# The programs reach the host only through the machine, and the machine only
# through the interfaces that machine/host/ implements. The compiler keeps the
# host calls out (machine/forbidden/forbidden.h, force-included, from the
# table machine/forbidden/host_calls.table); this backs it up at link level
# from the same table and shows the compiler does refuse each kind of it.
#
#   scripts/check-layout.sh linked BUILD_DIR    host symbols that the objects of the
#       guarded libraries leave undefined
#   scripts/check-layout.sh planted BUILD_DIR   forbidden calls planted in scratch
#       copies of program and machine files, each compiled with the project's
#       flags, must fail to build (and build without the guard)
#   scripts/check-layout.sh includes BUILD_DIR  the updater's parts include the
#       update driver's headers nowhere outside it (it calls them, not they it)
#   scripts/check-layout.sh cycles BUILD_DIR    no folder includes, through others,
#       a folder that includes it
#   scripts/check-layout.sh cycles-planted BUILD_DIR  the cycle check fails on a
#       cycle planted in a copy of the sources
set -u
mode=${1:-}
build=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "$build" ] || [ ! -f "$build/host_call_symbols.txt" ]; then
  echo "usage: $0 linked|planted|includes|cycles|cycles-planted BUILD_DIR (a configured build)" >&2
  exit 2
fi

# Symbols by scope and kind (nm -u names, extended regexes), made from
# machine/forbidden/host_calls.table by the configure step.
declare -A symbols=()
while read -r scope kind pattern; do
  [ -n "$scope" ] && symbols[$scope.$kind]=$pattern
done <"$build/host_call_symbols.txt"

linked() {
  local fail=0 lib object scope key kind hits
  local listing
  listing=$(mktemp)
  trap 'rm -f "$listing"' RETURN
  while read -r scope lib; do
    [ -f "$lib" ] || { echo "missing library $lib (build first)"; fail=1; continue; }
    nm -u "$lib" 2>/dev/null | awk 'NF { print $NF }' >"$listing"
    # nm prints "object.o:" before each member's undefined symbols.
    while read -r object; do
      for key in "${!symbols[@]}"; do
        kind=${key#*.}
        [[ $key == all.* || $scope == program ]] || continue
        hits=$(awk -v o="$object:" '$0 == o { on = 1; next } /:$/ { on = 0 } on' "$listing" |
          grep -E "${symbols[$key]}")
        if [ -n "$hits" ]; then
          echo "$(basename "$lib") $object: host calls of kind $kind:" $hits
          fail=1
        fi
      done
    done < <(ar t "$lib")
  done <"$build/host_call_libraries.txt"
  [ $fail -eq 0 ] && echo "link check: no host symbols in the guarded libraries"
  return $fail
}

# The compile command of one source file, from the build's compile_commands.json.
compile_command() {
  awk -v f="\"file\": \"$root/$1\"" '
    /"command":/ { cmd = $0 }
    index($0, f) { print cmd; exit }' "$build/compile_commands.json" |
    sed -e 's/^ *"command": "//' -e 's/",\{0,1\} *$//' -e 's/\\"/"/g'
}

planted() {
  local scratch fail=0 pids=() names=() i
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  # kind | name | file planted into | code appended | text the error must show
  local cases=(
    "FILES|open|simpatch/driver/menu.cpp|#include <fcntl.h>
int planted () { return ::open (\"X\", O_RDONLY); }|host file API"
    "FILES|std::remove|simpatch/update/copy_patch.cpp|#include <cstdio>
int planted () { return std::remove (\"X\"); }|host file API"
    "FILES|freopen|sqclear/sqclear.cpp|#include <cstdio>
int planted () { return freopen (\"X\", \"w\", stdout) != nullptr; }|host file API"
    "FILES|std::ofstream|simpatch/readme/readme.cpp|#include <fstream>
int planted () { std::ofstream out (\"X\"); return out.good (); }|host file API"
    "FILES|filesystem|simpatch/location/probe.cpp|#include <filesystem>
int planted () { return std::filesystem::exists (\"X\"); }|host file API"
    "FILES|FILE|machine/dos/names.cpp|#include <cstdio>
int planted () { std::FILE* f = nullptr; return f != nullptr; }|host file API"
    "FILES|fopen64|machine/shell/dir.cpp|#include <cstdio>
int planted () { return fopen64 (\"X\", \"r\") != nullptr; }|host file API"
    "FILES|open64|machine/dos/fat_drive.cpp|#include <fcntl.h>
int planted () { return open64 (\"X\", O_RDONLY); }|host file API"
    "FILES|fstatat64|machine/console/console.cpp|#include <fcntl.h>
#include <sys/stat.h>
int planted () { struct stat64 st; return fstatat64 (AT_FDCWD, \"X\", &st, 0); }|host file API"
    "FILES|statx|simpatch/location/search.cpp|#include <fcntl.h>
#include <sys/stat.h>
int planted () { struct statx sx; return statx (AT_FDCWD, \"X\", 0, STATX_SIZE, &sx); }|host file API"
    "FILES|mkostemp|machine/dos/write_back.cpp|#include <cstdlib>
int planted () { char t[] = \"XXXXXX\"; return mkostemp (t, 0); }|host file API"
    "SYSCALL|syscall|machine/ega/adapter.cpp|#include <sys/syscall.h>
#include <unistd.h>
long planted () { return syscall (SYS_getpid); }|raw system calls"
    "PROCESSES|system|simpatch/driver/outcome.cpp|#include <cstdlib>
int planted () { return system (\"ls\"); }|host process API"
    "PROCESSES|fork|machine/shell/dir.cpp|#include <unistd.h>
int planted () { return fork (); }|host process API"
    "PROCESSES|execvpe|machine/input/keyboard.cpp|#include <unistd.h>
int planted () { char* a[] = {nullptr}; return execvpe (\"ls\", a, a); }|host process API"
    "PROCESSES|posix_spawn|simpatch/update/update_plan.cpp|#include <spawn.h>
int planted () { pid_t p; char* a[] = {nullptr}; return posix_spawn (&p, \"/bin/ls\", nullptr, nullptr, a, a); }|host process API"
    "PROCESSES|waitpid|sqclear/sqclear.cpp|#include <sys/wait.h>
int planted () { return waitpid (-1, nullptr, 0); }|host process API"
    "THREADS|std::thread|simpatch/driver/start.cpp|#include <thread>
int planted () { std::thread t ([] {}); t.join (); return 0; }|one thread of control"
    "THREADS|pthread_create|machine/draw/library.cpp|#include <pthread.h>
int planted () { pthread_t t; return pthread_create (&t, nullptr, [] (void*) -> void* { return nullptr; }, nullptr); }|one thread of control"
    "THREADS|std::async|machine/dos/names.cpp|#include <future>
int planted () { return std::async ([] { return 1; }).get (); }|one thread of control"
    "SOCKETS|socket|machine/shell/del.cpp|#include <sys/socket.h>
int planted () { return socket (AF_INET, SOCK_STREAM, 0); }|sockets:"
    "ENV|getenv|sqclear/sqclear.cpp|#include <cstdlib>
int planted () { return std::getenv (\"PATH\") != nullptr; }|host environment"
    "ENV|environ|machine/draw/library.cpp|#include <unistd.h>
int planted () { return environ != nullptr; }|host environment"
    "ENV|setenv|simpatch/screen/layout.cpp|#include <cstdlib>
int planted () { return setenv (\"X\", \"1\", 1); }|host environment"
    "SDL|SDL.h|machine/dos/names.cpp|#include <SDL.h>
int planted () { return SDL_Init (0); }|SDL: only machine/host"
    "SDL|SDL2/SDL_video.h|simpatch/screen/pointer.cpp|#include <SDL2/SDL_video.h>
int planted () { return SDL_GetNumVideoDisplays (); }|SDL: only machine/host"
    "MODULES|dlopen|simpatch/update/copy_patch.cpp|#include <dlfcn.h>
int planted () { return dlopen (\"x.so\", RTLD_NOW) != nullptr; }|modules: only machine/host"
    "CLOCK|std::time|simpatch/driver/outcome.cpp|#include <ctime>
long planted () { return static_cast<long> (std::time (nullptr)); }|host clock"
    "CLOCK|steady_clock::now|simpatch/location/disk_space.cpp|#include <chrono>
long planted () { return std::chrono::steady_clock::now ().time_since_epoch ().count (); }|host clock"
    "CLOCK|clock_gettime|sqclear/sqclear.cpp|#include <ctime>
int planted () { timespec t; return clock_gettime (CLOCK_MONOTONIC, &t); }|host clock"
    "SLEEP|sleep|simpatch/update/disk_prompts.cpp|#include <unistd.h>
int planted () { return static_cast<int> (sleep (1)); }|sleeps:"
    "SLEEP|std::this_thread::sleep_for|simpatch/readme/readme.cpp|#include <thread>
void planted () { std::this_thread::sleep_for (std::chrono::seconds (1)); }|one thread of control"
    "RANDOM|rand|simpatch/device_error/device_error.cpp|#include <cstdlib>
int planted () { return std::rand (); }|random numbers"
    "RANDOM|std::random_device|simpatch/update/copy_patch.cpp|#include <random>
unsigned planted () { std::random_device r; return r (); }|random numbers"
    "OUTPUT|printf|simpatch/driver/menu.cpp|#include <cstdio>
int planted () { return std::printf (\"x\"); }|standard output"
    "OUTPUT|write(2)|sqclear/sqclear.cpp|#include <unistd.h>
long planted () { return ::write (2, \"x\", 1); }|standard output"
    "OUTPUT|std::cout|simpatch/location/probe.cpp|#include <iostream>
void planted () { std::cout << 1; }|standard output"
    "PROCESSES|popen|machine/ega/adapter.cpp|#include <cstdio>
int planted () { return popen (\"ls\", \"r\") != nullptr; }|host process API"
    "CLOCK|gettimeofday|simpatch/screen/planar.cpp|#include <sys/time.h>
int planted () { timeval t; return gettimeofday (&t, nullptr); }|host clock"
    "SLEEP|usleep|sqclear/sqclear.cpp|#include <unistd.h>
int planted () { return usleep (1); }|sleeps:"
    "RANDOM|random|simpatch/location/search.cpp|#include <cstdlib>
long planted () { return random (); }|random numbers"
    "OUTPUT|puts|simpatch/readme/readme.cpp|#include <cstdio>
int planted () { return puts (\"x\"); }|standard output"
  )
  # Every kind of the table has its case.
  local kind known=" ${cases[*]%%|*} "
  for kind in $(cat "$build/host_call_kinds.txt"); do
    [[ $known == *" $kind "* ]] || { echo "no planted case of kind $kind"; fail=1; }
  done
  local sdl_flags
  sdl_flags=$(pkg-config --cflags sdl2 2>/dev/null)
  for i in "${!cases[@]}"; do
    IFS='|' read -r -d '' kind name file code expect <<<"${cases[$i]}"
    expect=${expect%$'\n'}
    names+=("$name")
    (
      cmd=$(compile_command "$file")
      [ -n "$cmd" ] || { echo "no compile command for $file"; exit 1; }
      copy="$scratch/$i-$(basename "$file")"
      { cat "$root/$file"; printf '\n%s\n' "$code"; } >"$copy"
      # The project's command for the file, on the copy, checking only.
      guarded=$(printf '%s' "$cmd" | sed -e "s# -o [^ ]*# -fsyntax-only#" -e "s# -c [^ ]*# -c $copy#")
      # Without the guard: the planted code itself is sound.
      bare=$(printf '%s' "$guarded" | sed -e "s# -include [^ ]*forbidden.h##" \
        -e "s# -I[^ ]*/forbidden/all##" -e "s# -I[^ ]*/forbidden/program##")
      [[ $name == SDL* ]] && bare="$bare $sdl_flags"
      if eval "$guarded" >"$copy.log" 2>&1; then
        echo "planted $name in $file: built with the guard"; exit 1
      fi
      if ! grep -q "$expect" "$copy.log"; then
        echo "planted $name in $file: failed, but not on the guard:"; head -5 "$copy.log"; exit 1
      fi
      if ! eval "$bare" >"$copy.bare.log" 2>&1; then
        echo "planted $name in $file: does not build without the guard either:"; head -5 "$copy.bare.log"; exit 1
      fi
    ) &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then echo "refused: ${names[$i]}"; else fail=1; fi
  done
  return $fail
}

includes() {
  local hits
  hits=$(cd "$root" && grep -rn '#include "simpatch/driver/' simpatch --include='*.cpp' --include='*.h' |
    grep -v -E '^simpatch/driver/|^simpatch/main\.cpp:|_(test|bench)\.cpp:|^simpatch/[a-z_]*_bench\.cpp:')
  if [ -n "$hits" ]; then
    echo "the update driver included by the parts it calls:"; echo "$hits"; return 1
  fi
  echo "include check: only the driver and the entry include simpatch/driver/"
}

# The folder graph of the sources under SRC (default the source root): an
# edge from a file's folder to the folder of each header of ours it
# includes. Tests, benchmarks and fuzzers sit above every layer and are
# left out. Prints each cycle's folders and fails when there is one.
folder_cycles() {
  local src=$1
  (cd "$src" && find machine simpatch sqclear tools -name '*.cpp' -o -name '*.h' 2>/dev/null) |
    grep -v -E '_(test|bench|fuzz)\.cpp$' | sort |
    while read -r file; do
      sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\/[^"]*\)".*/\1/p' "$src/$file" |
        while read -r header; do
          [ -f "$src/$header" ] && echo "$(dirname "$file") $(dirname "$header")"
        done
    done | awk '$1 != $2' | sort -u | awk '
      { out[$1] = out[$1] " " $2; nodes[$1] = 1; nodes[$2] = 1 }
      # Depth first; a folder met again while still on the path closes a cycle.
      function visit(n,    i, k, next_, path, c) {
        state[n] = 1; stack[++depth] = n
        k = split(out[n], next_, " ")
        for (i = 1; i <= k; i++) {
          if (state[next_[i]] == 1) {
            path = next_[i]
            for (c = depth; stack[c] != next_[i]; c--) path = stack[c] " -> " path
            print "include cycle: " next_[i] " -> " path; found = 1
          } else if (!state[next_[i]]) visit(next_[i])
        }
        depth--; state[n] = 2
      }
      END { for (n in nodes) if (!state[n]) visit(n); exit found }'
}

cycles() {
  if ! folder_cycles "$root"; then return 1; fi
  echo "cycle check: the folders include one another without a cycle"
}

# The cycle check on a copy of the sources with a cycle planted (the DOS
# layer including the host's front end, which includes the DOS layer):
# it must fail and name it.
cycles_planted() {
  local scratch out
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  (cd "$root" && cp -r --parents machine simpatch sqclear tools "$scratch")
  echo '#include "machine/host/host.h"' >>"$scratch/machine/dos/names.cpp"
  if out=$(folder_cycles "$scratch"); then
    echo "planted cycle machine/dos -> machine/host: not found"; return 1
  fi
  if ! grep -q "machine/dos -> .*machine/host\|machine/host -> .*machine/dos" <<<"$out"; then
    echo "planted cycle found, but not named:"; echo "$out"; return 1
  fi
  echo "cycle check refuses a planted cycle: $(head -1 <<<"$out")"
}

case $mode in
  linked) linked ;;
  planted) planted ;;
  includes) includes ;;
  cycles) cycles ;;
  cycles-planted) cycles_planted ;;
  *) echo "usage: $0 linked|planted|includes|cycles|cycles-planted BUILD_DIR" >&2; exit 2 ;;
esac
