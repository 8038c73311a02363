#!/usr/bin/env bash
# The programs reach the host only through the machine, and the machine only
# through machine/host/ and the DOS layer's host seam. The compiler keeps the
# host calls out (machine/forbidden/forbidden.h, force-included); this backs
# it up at link level and shows the compiler does refuse them.
#
#   scripts/check-layout.sh linked BUILD_DIR    host symbols that the objects of the
#       guarded libraries leave undefined, outside the files allowed them
#   scripts/check-layout.sh planted BUILD_DIR   forbidden calls planted in scratch
#       copies of program and machine files, each compiled with the project's
#       flags, must fail to build (and build without the guard)
#   scripts/check-layout.sh includes BUILD_DIR  the updater's parts include the
#       update driver's headers nowhere outside it (it calls them, not they it)
set -u
mode=${1:-}
build=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "$build" ] || [ ! -f "$build/host_call_exceptions.txt" ]; then
  echo "usage: $0 linked|planted|includes BUILD_DIR (a configured build)" >&2
  exit 2
fi

# C library and standard library symbols by kind (nm -u names, extended regexes).
declare -A symbols=(
  [FILES]='^(open|open64|__open_2|__open64_2|openat|openat64|__openat_2|__openat64_2|creat|creat64|fopen|fopen64|freopen|freopen64|fdopen|tmpfile|tmpfile64|tmpnam|remove|rename|renameat|renameat2|unlink|unlinkat|rmdir|mkdir|mkdirat|mkdtemp|mkstemp|mkstemp64|opendir|fdopendir|readdir|readdir64|scandir|scandir64|getdents64|syscall|stat|stat64|lstat|lstat64|fstat|fstat64|fstatat|fstatat64|__xstat|__xstat64|__lxstat|__lxstat64|__fxstat|__fxstat64|__fxstatat|__fxstatat64|statvfs|statvfs64|access|faccessat|truncate|truncate64|ftruncate|ftruncate64|chmod|fchmod|link|linkat|symlink|symlinkat|readlink|readlinkat|realpath|getxattr|setxattr|fgetxattr|fsetxattr|inotify_init|inotify_init1|inotify_add_watch|inotify_rm_watch)$|10filesystem|basic_(i|o|)fstream|basic_filebuf'
  [PROCESSES]='^(system|popen|pclose|fork|vfork|execl|execlp|execle|execv|execvp|execve|execvpe|posix_spawn|posix_spawnp|waitpid|wait|wait3|wait4|waitid|kill|pipe|pipe2)$'
  [THREADS]='^pthread_create$|^_ZNSt6thread15_M_start_thread'
  [ENV]='^(getenv|secure_getenv|setenv|putenv|unsetenv|clearenv|environ|getcwd|get_current_dir_name|chdir|fchdir)$'
  [SDL]='^SDL_'
  [MODULES]='^(dlopen|dlmopen|dlsym|dlvsym)$'
)

linked() {
  local fail=0 lib object kind allowed hits
  declare -A allow=()
  while read -r object kinds; do
    [ -n "$object" ] && allow[$object]=$kinds
  done <"$build/host_call_exceptions.txt"
  local listing
  listing=$(mktemp)
  trap 'rm -f "$listing"' RETURN
  while read -r lib; do
    [ -f "$lib" ] || { echo "missing library $lib (build first)"; fail=1; continue; }
    nm -u "$lib" 2>/dev/null | awk 'NF { print $NF }' >"$listing"
    # nm prints "object.o:" before each member's undefined symbols.
    while read -r object; do
      allowed=",${allow[$object]:-},"
      for kind in "${!symbols[@]}"; do
        [[ $allowed == *",$kind,"* ]] && continue
        hits=$(awk -v o="$object:" '$0 == o { on = 1; next } /:$/ { on = 0 } on' "$listing" |
          grep -E "${symbols[$kind]}")
        if [ -n "$hits" ]; then
          echo "$(basename "$lib") $object: host calls of kind $kind:" $hits
          fail=1
        fi
      done
    done < <(ar t "$lib")
  done <"$build/host_call_libraries.txt"
  [ $fail -eq 0 ] && echo "link check: no host symbols outside the files allowed them"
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
  # name | file planted into | code appended | text the error must show
  local cases=(
    "open|simpatch/driver/menu.cpp|#include <fcntl.h>
int planted () { return ::open (\"X\", O_RDONLY); }|host file API"
    "std::remove|simpatch/update/copy_patch.cpp|#include <cstdio>
int planted () { return std::remove (\"X\"); }|host file API"
    "freopen|sqclear/sqclear.cpp|#include <cstdio>
int planted () { return freopen (\"X\", \"w\", stdout) != nullptr; }|host file API"
    "std::ofstream|simpatch/readme/readme.cpp|#include <fstream>
int planted () { std::ofstream out (\"X\"); return out.good (); }|host file API"
    "filesystem|simpatch/location/probe.cpp|#include <filesystem>
int planted () { return std::filesystem::exists (\"X\"); }|host file API"
    "std::thread|simpatch/driver/start.cpp|#include <thread>
int planted () { std::thread t ([] {}); t.join (); return 0; }|one thread of control"
    "pthread_create|machine/draw/library.cpp|#include <pthread.h>
int planted () { pthread_t t; return pthread_create (&t, nullptr, [] (void*) -> void* { return nullptr; }, nullptr); }|one thread of control"
    "system|simpatch/driver/outcome.cpp|#include <cstdlib>
int planted () { return system (\"ls\"); }|host process API"
    "fork|machine/shell/dir.cpp|#include <unistd.h>
int planted () { return fork (); }|host process API"
    "getenv|sqclear/sqclear.cpp|#include <cstdlib>
int planted () { return std::getenv (\"PATH\") != nullptr; }|host environment"
    "SDL.h|machine/dos/names.cpp|#include <SDL.h>
int planted () { return SDL_Init (0); }|SDL: only machine/host"
    "dlopen|simpatch/update/copy_patch.cpp|#include <dlfcn.h>
int planted () { return dlopen (\"x.so\", RTLD_NOW) != nullptr; }|modules: only machine/host"
  )
  local sdl_flags
  sdl_flags=$(pkg-config --cflags sdl2 2>/dev/null)
  for i in "${!cases[@]}"; do
    IFS='|' read -r -d '' name file code expect <<<"${cases[$i]}"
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
        -e "s# -I[^ ]*/machine/forbidden/include##")
      [[ $name == SDL.h ]] && bare="$bare $sdl_flags"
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

case $mode in
  linked) linked ;;
  planted) planted ;;
  includes) includes ;;
  *) echo "usage: $0 linked|planted|includes BUILD_DIR" >&2; exit 2 ;;
esac
