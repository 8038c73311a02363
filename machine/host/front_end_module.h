// The window front end as a module the updater loads only when a window is
// asked for, so that a headless run maps none of the display and sound
// libraries it needs.
//
// The module is looked for beside the running binary (a build tree) and in
// the installed library folder relative to it, found from /proc/self/exe:
// never from the working folder or the environment, where anyone could put
// a module of their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "machine/host/host.h"

namespace host {

// The module's file name.
inline constexpr const char* kWindowModuleName = "simpatch-window.so";
// What the module exports: its front end (a Runner) and the version it was
// built for, which must be the program's.
inline constexpr const char* kWindowModuleEntry = "simpatch_window_run";
inline constexpr const char* kWindowModuleVersion = "simpatch_window_version";

// The files the module is looked for at, in order, for a binary in the
// absolute folder `exe_dir`.
std::vector<std::string> window_module_paths(std::string_view exe_dir);

// The window front end from the first module that loads; nullptr with the
// reason in `error` (the loader's own text) when none does. Loaded once.
Runner load_window_module(std::string& error);

}  // namespace host
