// Force-included (-include) into the program libraries and the machine's
// folders outside machine/host/: the host calls they must not make become
// compile errors. A file allowed one kind of call defines its macro (see
// host_call_exceptions in cmake/host_calls.cmake):
//   SIMPATCH_ALLOW_HOST_FILES      host file APIs (the DOS layer's host seam)
//   SIMPATCH_ALLOW_HOST_PROCESSES  starting and waiting for host processes
//   SIMPATCH_ALLOW_HOST_THREADS    threads of its own
//   SIMPATCH_ALLOW_HOST_ENV        the host environment and working folder
// SDL and loading modules are never allowed here (machine/host/ loads the
// window's, from where it trusts). The headers below are read first so that
// the declarations after them redeclare the C library's own.
#pragma once

#ifdef __cplusplus
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#if __has_include(<bits/gthr.h>)
#include <bits/gthr.h>  // the standard library's own inline calls of pthread_create
#endif

// Where the C library defines a call inline (fortified builds, as
// distributions make), clang cannot mark it after the definition; the link
// check still refuses its use.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wignored-attributes"
#endif

// A redeclaration that makes every use of the C library function an error.
#define SIMPATCH_FORBID(fn, why) extern "C" __attribute__((unavailable(why))) decltype(::fn) fn;

#ifndef SIMPATCH_ALLOW_HOST_FILES
#define SIMPATCH_NO_FILES \
  "host file API: programs reach files through dos::, the DOS layer through its host seam"
SIMPATCH_FORBID(open, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(openat, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(creat, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(fopen, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(freopen, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(fdopen, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(tmpfile, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(remove, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(rename, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(renameat, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(unlink, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(unlinkat, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(rmdir, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(mkdir, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(mkdirat, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(opendir, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(fdopendir, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(readdir, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(scandir, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(stat, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(lstat, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(fstatat, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(statvfs, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(access, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(faccessat, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(truncate, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(chmod, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(link, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(symlink, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(readlink, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(realpath, SIMPATCH_NO_FILES)
SIMPATCH_FORBID(mkstemp, SIMPATCH_NO_FILES)
#endif

#ifndef SIMPATCH_ALLOW_HOST_PROCESSES
#define SIMPATCH_NO_PROCESSES "host process API: child programs are started by machine/host/"
SIMPATCH_FORBID(system, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(popen, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(fork, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(execl, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(execlp, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(execle, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(execv, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(execvp, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(execve, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(posix_spawn, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(posix_spawnp, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(waitpid, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(wait, SIMPATCH_NO_PROCESSES)
SIMPATCH_FORBID(kill, SIMPATCH_NO_PROCESSES)
#endif

#ifndef SIMPATCH_ALLOW_HOST_THREADS
SIMPATCH_FORBID(pthread_create, "threads: the programs have one thread of control")
#endif

#ifndef SIMPATCH_ALLOW_HOST_ENV
#define SIMPATCH_NO_ENV "host environment: the machine's settings come from machine/host/"
SIMPATCH_FORBID(getenv, SIMPATCH_NO_ENV)
SIMPATCH_FORBID(secure_getenv, SIMPATCH_NO_ENV)
SIMPATCH_FORBID(setenv, SIMPATCH_NO_ENV)
SIMPATCH_FORBID(putenv, SIMPATCH_NO_ENV)
SIMPATCH_FORBID(unsetenv, SIMPATCH_NO_ENV)
SIMPATCH_FORBID(getcwd, SIMPATCH_NO_ENV)
SIMPATCH_FORBID(chdir, SIMPATCH_NO_ENV)
SIMPATCH_FORBID(fchdir, SIMPATCH_NO_ENV)
#endif

#define SIMPATCH_NO_MODULES "modules: only machine/host/ loads them"
SIMPATCH_FORBID(dlopen, SIMPATCH_NO_MODULES)
SIMPATCH_FORBID(dlmopen, SIMPATCH_NO_MODULES)
SIMPATCH_FORBID(dlsym, SIMPATCH_NO_MODULES)
SIMPATCH_FORBID(dlvsym, SIMPATCH_NO_MODULES)

#undef SIMPATCH_FORBID
#ifdef __clang__
#pragma clang diagnostic pop
#endif
#endif
