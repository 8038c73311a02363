// DOS path resolution against a fixture drive: whatever the path, a result
// on a drive names a host path inside that drive's folder, also after
// following the host's links.
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/state.h"

namespace fs = std::filesystem;

namespace {

// Built once and kept for all inputs, so the fuzz function sets the current drive and folders
// again on each run.
struct Fixture {
  fuzz::TempDir top;
  std::string c_folder, d_folder;
  mach::Settings settings;
  std::unique_ptr<dos::Dos> dos;

  Fixture() {
    c_folder = top / "drive";
    // D's root lies inside C's. A D: path that climbs one level too far still lands in C's folder,
    // so it is caught only because each result is held against its own drive's root.
    d_folder = c_folder + "/GAMES";
    fuzz::write_file(top / "outside/SECRET.TXT", "x");
    fuzz::write_file(c_folder + "/GAMES/SIM/WINGVAR", "x");
    fuzz::write_file(c_folder + "/GAMES/Long Folder Name/file.txt", "x");
    fuzz::write_file(c_folder + "/lower/readme.txt", "x");
    fuzz::write_file(c_folder + "/README.TXT", "x");
    // Relative targets count from the folder that holds the link: OUT, UP and ROOT lead out of the
    // drive, INSIDE stays within it.
    fs::create_directory_symlink("../outside", c_folder + "/OUT");
    fs::create_directory_symlink("..", c_folder + "/UP");
    fs::create_directory_symlink("/", c_folder + "/ROOT");
    fs::create_directory_symlink("GAMES/SIM", c_folder + "/INSIDE");
    fs::create_symlink("../outside/SECRET.TXT", c_folder + "/SECRET.TXT");
    // Leads from GAMES/SIM to the drive folder, which is still inside C but outside D, whose root
    // is GAMES.
    fs::create_directory_symlink("../..", c_folder + "/GAMES/SIM/TWOUP");
    settings.drives.push_back(fuzz::hard_drive('C', c_folder));
    settings.drives.push_back(fuzz::hard_drive('D', d_folder));
    mach::DriveSetting a;
    a.letter = 'A';
    a.kind = mach::DriveKind::Floppy;
    a.folders = {c_folder + "/lower", top / "outside"};
    a.inserted = 0;
    settings.drives.push_back(a);
    dos = std::make_unique<dos::Dos>(settings);
  }
};

// Follows every link in the path. A path that does not exist gives an empty string, which the
// caller must check before comparing.
std::string real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The root itself counts as below. The '/' test keeps "/t/drive2" from passing as below
// "/t/drive"; for the same reason root must not end in a slash.
bool below(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size < 1) return 0;
  // First byte: the current drive and its current folder.
  static const char* const kFolders[] = {"\\", "\\GAMES", "\\GAMES\\SIM", "\\LOWER"};
  const int drives[] = {2, 3, 0};
  dos::Dos::State& state = fixture.dos->state();
  // Byte 0x16 gives index 2, so A: is current; bits 2 and 3 give 1, so C: stands in \GAMES; bit 4
  // is set, so D: stands in \SIM. An index of 3 wraps round to C:.
  state.current = drives[(data[0] & 3) % 3];
  state.drives[2].cwd = kFolders[(data[0] >> 2) & 3];
  state.drives[3].cwd = (data[0] & 0x10) ? "\\SIM" : "\\";
  state.drives[0].cwd = "\\";
  const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);

  auto r = fixture.dos->resolve(path);
  if (!r) return 0;
  FUZZ_CHECK(r->drive == 0 || r->drive == 2 || r->drive == 3 || r->drive == 25,
             "drive %d is not mapped", r->drive);
  FUZZ_CHECK(r->dos_path.size() >= 3 && r->dos_path[0] == 'A' + r->drive && r->dos_path[1] == ':' &&
                 r->dos_path[2] == '\\',
             "DOS path %s", r->dos_path.c_str());
  if (r->is_device) return 0;
  auto root = fixture.dos->drive_host_root(r->drive);
  FUZZ_CHECK(root.has_value(), "no root for drive %d", r->drive);
  FUZZ_CHECK(below(r->host_path, *root), "%s is not below %s", r->host_path.c_str(), root->c_str());
  // No element may step out again.
  for (size_t i = root->size(); i < r->host_path.size();) {
    // i stands on a '/', which below() has just ensured. With root "/t/drive" and path
    // "/t/drive/GAMES/SIM", i is 8 and j is 14, giving "GAMES"; the next round gives "SIM". A
    // trailing slash would give an empty element and fail.
    size_t j = r->host_path.find('/', i + 1);
    if (j == std::string::npos) j = r->host_path.size();
    std::string element = r->host_path.substr(i + 1, j - i - 1);
    FUZZ_CHECK(!element.empty() && element != "." && element != "..", "%s has element \"%s\"",
               r->host_path.c_str(), element.c_str());
    i = j;
  }
  const std::string root_real = real(*root);
  // The host's links must not lead out either: the entry itself when it
  // exists, else the folder it would be made in.
  std::string target = r->host_path;
  // Only the last element may be missing: its folder has to exist, or the real path comes back
  // empty and the next check fails.
  if (!r->exists) target = fs::path(target).parent_path().string();
  const std::string target_real = real(target);
  FUZZ_CHECK(!target_real.empty(), "%s does not exist", target.c_str());
  FUZZ_CHECK(below(target_real, root_real), "%s leads to %s, outside %s", r->host_path.c_str(),
             target_real.c_str(), root_real.c_str());
  // The normalised DOS path leads to the same place.
  auto again = fixture.dos->resolve(r->dos_path);
  FUZZ_CHECK(again && again->host_path == r->host_path && again->exists == r->exists,
             "%s gives %s, but %s gives %s", path.c_str(), r->host_path.c_str(),
             r->dos_path.c_str(), again ? again->host_path.c_str() : "nothing");
  if (r->exists) {
    std::error_code ec;
    FUZZ_CHECK(fs::is_directory(r->host_path, ec) == r->is_directory, "%s: directory flag",
               r->host_path.c_str());
  }
  return 0;
}
