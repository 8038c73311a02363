// Host-side helpers of the hardening tests: a byte-for-byte picture of a host
// folder (links and unreadable folders included, nothing followed), the
// differences between two pictures, and the demo drives copied afresh.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace e2e {

struct HostEntry {
  char kind = '?';  // 'f' file, 'd' folder, 'l' link, 'u' unreadable folder, 'o' other
  unsigned mode = 0;
  std::string content;  // a file's bytes, a link's target

  bool operator==(const HostEntry& o) const {
    return kind == o.kind && mode == o.mode && content == o.content;
  }
};
using HostTree = std::map<std::string, HostEntry>;

namespace detail {
inline void walk(const std::string& root, const std::string& rel, HostTree& out) {
  std::string path = rel.empty() ? root : root + "/" + rel;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    out[rel].kind = 'u';
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  for (const std::string& n : names) {
    std::string r = rel.empty() ? n : rel + "/" + n;
    std::string p = root + "/" + r;
    struct stat sb {};
    if (::lstat(p.c_str(), &sb) != 0) continue;
    HostEntry& entry = out[r];
    entry.mode = sb.st_mode & 07777;
    if (S_ISLNK(sb.st_mode)) {
      entry.kind = 'l';
      char target[4096];
      ssize_t len = ::readlink(p.c_str(), target, sizeof target);
      if (len > 0) entry.content.assign(target, static_cast<size_t>(len));
    } else if (S_ISDIR(sb.st_mode)) {
      entry.kind = 'd';
      walk(root, r, out);
    } else if (S_ISREG(sb.st_mode)) {
      entry.kind = 'f';
      if (::access(p.c_str(), R_OK) == 0) entry.content = testsupport::read_file(p);
    } else {
      entry.kind = 'o';
    }
  }
}
}  // namespace detail

// Everything below `root`, by path relative to it.
inline HostTree host_tree(const std::string& root) {
  HostTree out;
  detail::walk(root, "", out);
  out.erase("");
  return out;
}

// The paths created, changed or deleted between two pictures, except those
// at or below one of `allowed` (relative folders, "GAMES/SIM").
inline std::vector<std::string> changes_outside(const HostTree& before, const HostTree& after,
                                                const std::vector<std::string>& allowed) {
  auto inside = [&](const std::string& path) {
    for (const std::string& a : allowed)
      if (path == a || path.compare(0, a.size() + 1, a + "/") == 0) return true;
    return false;
  };
  std::vector<std::string> out;
  for (const auto& [path, entry] : before) {
    auto it = after.find(path);
    if (inside(path)) continue;
    if (it == after.end())
      out.push_back("deleted " + path);
    else if (!(it->second == entry))
      out.push_back("changed " + path);
  }
  for (const auto& [path, entry] : after)
    if (!inside(path) && !before.count(path)) out.push_back("created " + path);
  return out;
}

// A copy of a folder (links copied as links).
inline void copy_tree(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(to).parent_path());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace e2e
