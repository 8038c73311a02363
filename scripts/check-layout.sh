#!/usr/bin/env bash
# The programs reach the host only through the machine: no SDL, host file or
# process APIs outside machine/ (and SDL only in machine/host/).
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
fail=0
program_dirs="simpatch sqclear"
pattern='SDL|fopen|std::filesystem|system\(|getenv|<unistd\.h>|<sys/|<dirent\.h>|<fstream>|popen|fork\(|exec[lv]p?\('
hits=$(grep -rnE "$pattern" $program_dirs --include='*.cpp' --include='*.h' | grep -v -E '_(test|bench)\.cpp:|/main\.cpp:')
if [ -n "$hits" ]; then
  echo "host APIs in program code:"; echo "$hits"; fail=1
fi
hits=$(grep -rnE '<SDL|SDL_[A-Za-z_]+\(' machine --include='*.cpp' --include='*.h' | grep -v '^machine/host/')
if [ -n "$hits" ]; then
  echo "SDL outside machine/host:"; echo "$hits"; fail=1
fi
[ $fail -eq 0 ] && echo "layout check: program code reaches the host only through the machine"
exit $fail
