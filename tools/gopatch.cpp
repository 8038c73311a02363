// gopatch: the stand-in patch tool for the host (format in PATCHFORMAT.md).
// Command line: /NOI DIR FILE, DIR a DOS path. Started by the machine's
// command interpreter it finds the drives in SIMPATCH_DRIVES; without them a
// DOS path is taken relative to the working folder.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The entry of `folder` whose name is `name` ignoring case; else the name
// upper-cased, as DOS makes new files.
fs::path entry_in(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
    if (upper(e.path().filename().string()) == upper(name)) return e.path();
  return folder / upper(name);
}

std::optional<fs::path> drive_root(char letter) {
  const char* map = std::getenv("SIMPATCH_DRIVES");
  if (!map) return std::nullopt;
  std::stringstream entries(map);
  std::string entry;
  while (std::getline(entries, entry, ';'))
    if (entry.size() > 2 && entry[1] == '=' &&
        std::toupper(static_cast<unsigned char>(entry[0])) == std::toupper(letter))
      return fs::path(entry.substr(2));
  return std::nullopt;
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
std::optional<fs::path> host_folder(const std::string& dos_path, fs::path& root) {
  std::string rest = dos_path;
  fs::path folder = fs::current_path();
  if (rest.size() >= 2 && rest[1] == ':') {
    std::optional<fs::path> root = drive_root(rest[0]);
    if (root) {
      folder = *root;
    } else if (std::getenv("SIMPATCH_DRIVES")) {
      return std::nullopt;
    }
    rest = rest.substr(2);
  }
  root = folder;
  std::stringstream parts(rest);
  std::string part;
  while (std::getline(parts, part, '\\')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (folder != root) folder = folder.parent_path();  // never above the root
      continue;
    }
    folder = entry_in(folder, part);
  }
  if (!fs::is_directory(folder) || !inside_drive(folder, root)) return std::nullopt;
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0].starts_with("/")) args.erase(args.begin());
  if (args.size() != 2) {
    std::printf("Usage: GOPATCH /NOI DIR FILE\r\n");
    return 1;
  }
  fs::path root;
  std::optional<fs::path> folder = host_folder(args[0], root);
  std::string patch_name = args[1];
  std::ifstream patch;
  if (folder && inside_drive(entry_in(*folder, patch_name), root))
    patch.open(entry_in(*folder, patch_name), std::ios::binary);
  if (!patch.is_open() || !patch) {
    std::printf("Cannot read patch file %s\\%s\r\n", args[0].c_str(), patch_name.c_str());
    return 2;
  }
  int status = 0;
  std::string line;
  while (std::getline(patch, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string keyword = line.substr(0, line.find(' ') == line.npos ? 0 : line.find(' ') + 1);
    if (keyword != "CREATE " && keyword != "APPEND " && keyword != "TOUCH ") continue;
    std::string rest = line.substr(keyword.size());
    std::string name = rest.substr(0, rest.find(' '));
    std::string text = rest.size() > name.size() ? rest.substr(name.size() + 1) : "";
    if (name.empty()) continue;
    fs::path target = entry_in(*folder, name);
    std::ofstream out;
    // A file name, not a path; and no link out of the drive is written through.
    bool allowed =
        name.find_first_of("\\/:") == name.npos && name != ".." && inside_drive(target, root);
    if (!allowed) {
      // reported below
    } else if (keyword == "CREATE ") {
      out.open(target, std::ios::binary | std::ios::trunc);
    } else if (keyword == "APPEND ") {
      out.open(target, std::ios::binary | std::ios::app);
      if (out) out << text << "\r\n";
    } else if (!fs::exists(target)) {
      out.open(target, std::ios::binary);
    } else {
      continue;
    }
    if (!allowed || !out.is_open() || !out) {
      std::printf("Cannot write %s\\%s\r\n", args[0].c_str(), name.c_str());
      status = 3;
    }
  }
  std::printf("Patch %s applied.\r\n", patch_name.c_str());
  return status;
}
