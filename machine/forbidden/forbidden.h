// Force-included (-include) into the program libraries and the machine's
// folders outside machine/host/: the host calls they must not make become
// compile errors. The calls come from machine/forbidden/host_calls.table,
// made into simpatch_forbidden_calls.h at configure time; the link check
// reads the same table. No file is excepted: the host's calls live in
// machine/host/, which is not guarded. The headers below are read first so that the
// declarations after them redeclare the C library's own, and so that the
// standard library's inline code that makes such calls itself is read
// before they are refused.
#pragma once

#ifdef __cplusplus
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
// The archive library's header declares calls that take a FILE.
#if __has_include(<archive.h>)
#include <archive.h>
#endif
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

#include <simpatch_forbidden_calls.h>

#undef SIMPATCH_FORBID
#ifdef __clang__
#pragma clang diagnostic pop
#endif
#endif
