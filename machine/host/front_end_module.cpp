#include "machine/host/front_end_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "version.h"

namespace host {

namespace {

// The folder the module is installed in, relative to the programs' folder.
#ifdef SIMPATCH_WINDOW_MODULE_DIR
constexpr const char* kInstalledDir = SIMPATCH_WINDOW_MODULE_DIR;
#else
constexpr const char* kInstalledDir = nullptr;
#endif

// The folder of the running binary, absolute; empty when unknown.
std::string exe_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf - 1)) return {};
  buf[n] = '\0';
  char* slash = std::strrchr(buf, '/');
  if (slash == nullptr || buf[0] != '/') return {};
  return std::string(buf, slash == buf ? 1 : static_cast<size_t>(slash - buf));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct Loaded {
  Runner runner = nullptr;
  std::string error;
};

Loaded load() {
  Loaded result;
  if (kInstalledDir == nullptr) {
    result.error = "this build has no window";
    return result;
  }
  std::string dir = exe_dir();
  if (dir.empty()) {
    result.error = "the program's own folder is unknown (/proc/self/exe)";
    return result;
  }
  std::vector<std::string> paths = window_module_paths(dir);
  // The loader's text for the first module that is there; with none, its
  // texts for every path looked at.
  std::string error, missing;
  for (const std::string& path : paths) {
    // No lazy binding: a symbol missing shows here and not in the middle of
    // a run.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string why;
    if (handle == nullptr) {
      const char* text = ::dlerror();
      why = text ? text : path + ": cannot be loaded";
    } else {
      auto version = static_cast<const char* const*>(::dlsym(handle, kWindowModuleVersion));
      auto runner = reinterpret_cast<Runner>(::dlsym(handle, kWindowModuleEntry));
      if (version == nullptr || runner == nullptr) {
        why = path + ": not a window module of this program";
      } else if (std::strcmp(*version, SIMPATCH_VERSION) != 0) {
        why = path + ": window module of version " + *version + ", not " + SIMPATCH_VERSION;
      } else {
        result.runner = runner;  // the module stays loaded for the run
        return result;
      }
      ::dlclose(handle);
    }
    if (!exists(path))
      missing += (missing.empty() ? "" : "; ") + why;
    else if (error.empty())
      error = why;
  }
  result.error = "no window front end: " + (error.empty() ? missing : error);
  return result;
}

}  // namespace

std::vector<std::string> window_module_paths(std::string_view exe_dir) {
  std::string dir(exe_dir);
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string sep = dir == "/" ? "" : "/";
  std::vector<std::string> paths = {dir + sep + kWindowModuleName};
  if (kInstalledDir != nullptr && *kInstalledDir != '\0')
    paths.push_back(dir + sep + kInstalledDir + "/" + kWindowModuleName);
  return paths;
}

Runner load_window_module(std::string& error) {
  static const Loaded loaded = load();
  error = loaded.error;
  return loaded.runner;
}

}  // namespace host
