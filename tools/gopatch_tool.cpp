// gopatch: the stand-in patch tool for the host (format in PATCHFORMAT.md),
// its whole work (gopatch_main.cpp is its entry).
// Command line: /NOI DIR FILE, DIR a DOS path. Started by the machine's
// command interpreter it finds each drive in SIMPATCH_DRIVE_<letter>;
// without any a DOS path is taken relative to the working folder. DOS names
// are the machine's own: each folder named afresh in the host's listing
// order, as the emulator names it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/dos/fresh_names.h"
#include "machine/dos/names.h"
#include "tools/gopatch.h"
#include "tools/gopatch_lines.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr size_t kPatchLimit = 16 * 1024;  // a patch file is read this far

// Text for the console line: control bytes shown as ^X.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out += '^';
      out += static_cast<char>(u == 0x7f ? '?' : u + '@');
    } else {
      out += c;
    }
  }
  return out;
}

bool any_drive_variable() {
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "SIMPATCH_DRIVE_", 15) == 0) return true;
  return false;
}

// Whether a host path lies inside the drive's root once its links are
// followed: the tool writes nothing outside the drive it was given.
bool inside_drive(fs::path p, const fs::path& root) {
  std::error_code ec;
  for (int hops = 0; fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    fs::path to = fs::read_symlink(p, ec);
    if (ec || hops == 40) return false;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  fs::path real = fs::weakly_canonical(p, ec);
  if (ec) return false;
  fs::path base = fs::canonical(root, ec);
  if (ec) return false;
  fs::path rel = real.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

// The host folder of a DOS folder path, and the root of its drive.
std::optional<std::string> host_folder(const std::string& dos_path, std::string& root) {
  std::string_view rest = dos_path;
  std::error_code ec;
  root = fs::current_path(ec).string();
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = rest[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    std::string variable = std::string("SIMPATCH_DRIVE_") + letter;
    if (const char* r = std::getenv(variable.c_str())) {
      root = r;
    } else if (any_drive_variable()) {
      return std::nullopt;
    }
    rest.remove_prefix(2);
  }
  std::optional<std::string> folder = dos::fresh::resolve(root, rest);
  struct stat st {};
  if (!folder || ::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      !inside_drive(*folder, root))
    return std::nullopt;
  return folder;
}

// The patch folder's entries by DOS name, named once: the tool's own new
// files join them under their upper-case names.
class Folder {
 public:
  Folder(std::string host, std::string root) : host_(std::move(host)), root_(std::move(root)) {
    if (auto named = dos::fresh::name_folder(host_)) entries_ = std::move(*named);
  }
  // The host path of a DOS file name; empty when it is no DOS name or would
  // lead out of the drive.
  std::string path_of(std::string_view name) const {
    if (name.find_first_of("\\/:") != name.npos) return "";
    std::string dos = dos::names::parse_element(name);
    if (dos.empty() || dos == "." || dos == "..") return "";
    std::string path = host_ + "/" + dos;
    for (const auto& [short_name, host_name] : entries_)
      if (short_name == dos) {
        path = host_ + "/" + host_name;
        break;
      }
    return inside_drive(path, root_) ? path : "";
  }
  void made(std::string_view name) {
    std::string dos = dos::names::parse_element(name);
    for (const auto& [short_name, host_name] : entries_)
      if (short_name == dos) return;
    entries_.emplace_back(dos, dos);
  }

 private:
  std::string host_;
  std::string root_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Opens a regular file without waiting on a FIFO or a device; -1 otherwise.
int open_regular(const std::string& path, int flags, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool read_patch(const std::string& path, std::string& text) {
  int fd = open_regular(path, O_RDONLY);
  if (fd < 0) return false;
  text.resize(kPatchLimit);
  size_t have = 0;
  while (have < kPatchLimit) {
    ssize_t got = ::read(fd, text.data() + have, kPatchLimit - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  ::close(fd);
  text.resize(have);
  return true;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    text.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

bool apply_line(const gopatch::Line& line, const std::string& path) {
  using gopatch::Command;
  struct stat st {};
  int fd = -1;
  switch (line.command) {
    case Command::Create:
      fd = open_regular(path, O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case Command::Append:
      fd = open_regular(path, O_WRONLY | O_CREAT | O_APPEND);
      if (fd >= 0 && !write_all(fd, std::string(line.text) + "\r\n")) {
        ::close(fd);
        return false;
      }
      break;
    case Command::Touch:
      if (::lstat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
      fd = open_regular(path, O_WRONLY | O_CREAT | O_EXCL);
      break;
    case Command::None:
      return true;
  }
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

}  // namespace

int gopatch_main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0].starts_with("/")) args.erase(args.begin());
  if (args.size() != 2) {
    std::printf("Usage: GOPATCH /NOI DIR FILE\r\n");
    return 1;
  }
  std::string root;
  std::optional<std::string> folder_path = host_folder(args[0], root);
  const std::string& patch_name = args[1];
  std::optional<Folder> folder;
  std::string text;
  if (folder_path) folder.emplace(*folder_path, root);
  std::string patch_path = folder ? folder->path_of(patch_name) : "";
  if (patch_path.empty() || !read_patch(patch_path, text)) {
    std::printf("Cannot read patch file %s\\%s\r\n", shown(args[0]).c_str(),
                shown(patch_name).c_str());
    return 2;
  }
  int status = 0;
  for (std::string_view rest = text; !rest.empty();) {
    gopatch::Line line = gopatch::next_line(rest);
    if (line.command == gopatch::Command::None) continue;
    std::string path = folder->path_of(line.name);
    if (path.empty() || !apply_line(line, path)) {
      std::printf("Cannot write %s\\%s\r\n", shown(args[0]).c_str(), shown(line.name).c_str());
      status = 3;
      continue;
    }
    folder->made(line.name);
  }
  std::printf("Patch %s applied.\r\n", shown(patch_name).c_str());
  return status;
}
